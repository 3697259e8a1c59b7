#pragma once
// Blend envelopes: how a value (normally an entry's blend weight) develops
// over time as a row of linear ramp segments placed one after another from a
// start offset: blend in, hold, blend out, with optional short corners and
// in and out transitions to other values. Entries read their weight from it;
// path entries use it as a time map through its integral and the inverse of
// the integral. Times are float milliseconds; kFloatTimeInfinite stands for
// an unbounded duration.
#include <vector>

#include "framework/core/JQFixedBlockPool.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "framework/core/JQUnknown.h"

class cJQIStream;
class cJQOStream;

constexpr uint32 kClsidRampSegment = 0x4B96AA16;
constexpr uint32 kIIDRampSegment = 0x4B96AA0D;
constexpr uint32 kClsidBlendEnvelope = 0x8B969D64;
constexpr uint32 kIIDBlendEnvelope = 0x8B969D59;
constexpr uint32 kBlendEnvelopeVersion = 1;

// Segment kinds.
enum : sint32 {
  kRampBlendIn = 0,
  kRampSustain = 1,
  kRampBlendOut = 2,
  kRampCorner = 3,
  kRampOutTransition = 4,
  kRampInTransition = 5,
};

class cIRampSegment : public cIJQUnknown {
 public:
  virtual void SetKind(sint32 kind) = 0;
  virtual void SetStartValue(float value) = 0;
  virtual void SetEndValue(float value) = 0;
  virtual void SetSegmentDuration(float duration) = 0;
  virtual sint32 GetKind() = 0;
  virtual float GetStartValue() = 0;
  virtual float GetEndValue() = 0;
  virtual float GetSegmentDuration() = 0;
  virtual bool IsConstant() = 0;
  virtual bool HasNegative() = 0;
  virtual float GetValueAt(float t) = 0;
  virtual float Integrate(float t0, float t1) = 0;
  // The point where the integral from t0 reaches `amount`; returns what is
  // left of the amount.
  virtual float Solve(float t0, float amount, float* out) = 0;

 protected:
  ~cIRampSegment() = default;
};

class cRampSegment final : public cIRampSegment {
  JQ_FIXED_BLOCK_POOL(cRampSegment, 256)
 public:
  cRampSegment() = default;
  cRampSegment(const cRampSegment&) = delete;
  cRampSegment& operator=(const cRampSegment&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void SetKind(sint32 kind) override { mnKind = kind; }
  void SetStartValue(float value) override { mfStart = value; }
  void SetEndValue(float value) override { mfEnd = value; }
  void SetSegmentDuration(float duration) override { mfDuration = duration; }
  sint32 GetKind() override { return mnKind; }
  float GetStartValue() override { return mfStart; }
  float GetEndValue() override { return mfEnd; }
  float GetSegmentDuration() override { return mfDuration; }
  bool IsConstant() override { return mfStart == mfEnd; }
  bool HasNegative() override { return mfStart < 0.0f || mfEnd < 0.0f; }
  float GetValueAt(float t) override;
  float Integrate(float t0, float t1) override;
  float Solve(float t0, float amount, float* out) override;

 private:
  ~cRampSegment() = default;
  uint32 mnRefCount = 0;
  sint32 mnKind = 1;
  float mfStart = 0.0f;
  float mfEnd = 0.0f;
  float mfDuration = 0.0f;
};

// The parameters of Build, in order.
struct sBlendEnvelopeParams {
  sint32 word = 0;
  sint32 mode = 0;
  float startValue = 0.0f;
  float sustainValue = 0.0f;
  float endValue = 0.0f;
  float blendIn = 0.0f;
  float blendOut = 0.0f;
  float total = 0.0f;
  bool corners = false;
  float inTransition = 0.0f;
  float outTransition = 0.0f;
  float inTransitionStart = 0.0f;
  float outTransitionEnd = 0.0f;
};

class cIBlendEnvelope : public cIJQUnknown {
 public:
  // Refuses (false, envelope unchanged) a stream cut short, a negative or
  // oversized segment count and non-finite durations.
  virtual bool Read(cJQIStream& in) = 0;
  virtual bool Write(cJQOStream& out) = 0;
  // True when the wanted timing fits into the total.
  virtual bool Build(sint32 word, sint32 mode, float startValue, float sustainValue, float endValue,
                     float blendIn, float blendOut, float total, bool corners, float inTransition,
                     float outTransition, float inTransitionStart, float outTransitionEnd) = 0;
  virtual void SetWord(sint32 word) = 0;
  virtual void SetOffset(float offset) = 0;
  virtual void AddSegment(cIRampSegment* segment) = 0;
  virtual void InsertSegment(cIRampSegment* segment, sint32 index) = 0;
  virtual void RemoveSegmentAt(sint32 index) = 0;
  virtual void RemoveAllSegments() = 0;
  virtual sint32 GetWord() = 0;
  virtual float GetOffset() = 0;
  virtual float GetEndTime() = 0;
  virtual float GetBlendInEndTime() = 0;
  virtual float GetBlendOutStartTime() = 0;
  virtual float GetDuration() = 0;
  virtual float GetBlendInDuration() = 0;
  virtual float GetBlendOutDuration() = 0;
  virtual float GetOutTransitionDuration() = 0;
  virtual float GetInTransitionDuration() = 0;
  virtual float GetValueAt(float t) = 0;
  virtual float GetStartValue() = 0;
  virtual float GetPeakValue() = 0;
  virtual float GetEndValue() = 0;
  virtual float GetInTransitionStartValue() = 0;
  virtual float Integrate(float t0, float t1) = 0;
  virtual bool Advance(float t, float amount, float* out) = 0;
  virtual cIRampSegment* FindSegmentByKind(sint32 kind) = 0;
  virtual cIRampSegment* GetSegment(sint32 index) = 0;
  virtual sint32 SegmentIndexAt(float relativeTime, sint32 firstIndex) = 0;
  virtual sint32 IndexOfSegment(cIRampSegment* segment) = 0;
  virtual sint32 SegmentCount() = 0;

  bool Build(const sBlendEnvelopeParams& p) {
    return Build(p.word, p.mode, p.startValue, p.sustainValue, p.endValue, p.blendIn, p.blendOut, p.total,
                 p.corners, p.inTransition, p.outTransition, p.inTransitionStart, p.outTransitionEnd);
  }

 protected:
  ~cIBlendEnvelope() = default;
};

class cBlendEnvelope final : public cIBlendEnvelope {
 public:
  cBlendEnvelope() = default;
  cBlendEnvelope(const cBlendEnvelope&) = delete;
  cBlendEnvelope& operator=(const cBlendEnvelope&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  using cIBlendEnvelope::Build;
  bool Read(cJQIStream& in) override;
  bool Write(cJQOStream& out) override;
  bool Build(sint32 word, sint32 mode, float startValue, float sustainValue, float endValue, float blendIn,
             float blendOut, float total, bool corners, float inTransition, float outTransition,
             float inTransitionStart, float outTransitionEnd) override;
  void SetWord(sint32 word) override { mnWord = word; }
  void SetOffset(float offset) override { mfOffset = offset; }
  void AddSegment(cIRampSegment* segment) override;
  void InsertSegment(cIRampSegment* segment, sint32 index) override;
  void RemoveSegmentAt(sint32 index) override;
  void RemoveAllSegments() override;
  sint32 GetWord() override { return mnWord; }
  float GetOffset() override { return mfOffset; }
  float GetEndTime() override;
  float GetBlendInEndTime() override { return mfOffset + GetBlendInDuration(); }
  float GetBlendOutStartTime() override;
  float GetDuration() override;
  float GetBlendInDuration() override;
  float GetBlendOutDuration() override;
  float GetOutTransitionDuration() override;
  float GetInTransitionDuration() override;
  float GetValueAt(float t) override;
  float GetStartValue() override;
  float GetPeakValue() override;
  float GetEndValue() override;
  float GetInTransitionStartValue() override;
  float Integrate(float t0, float t1) override;
  bool Advance(float t, float amount, float* out) override;
  cIRampSegment* FindSegmentByKind(sint32 kind) override;
  cIRampSegment* GetSegment(sint32 index) override;
  sint32 SegmentIndexAt(float relativeTime, sint32 firstIndex) override;
  sint32 IndexOfSegment(cIRampSegment* segment) override;
  sint32 SegmentCount() override { return sint32(mSegments.size()); }

 private:
  ~cBlendEnvelope();
  // Index of the first segment of a kind, -1 when none.
  sint32 FirstOfKind(sint32 kind) const;

  uint32 mnRefCount = 0;
  std::vector<cIRampSegment*> mSegments;  // counted
  sint32 mnWord = 0;
  float mfOffset = 0.0f;
};

// A new segment or envelope with one reference for the caller: through the
// COM object by class id when it can make one, else directly.
cIRampSegment* CreateRampSegment();
cIBlendEnvelope* CreateBlendEnvelope();
// The bytes a framework input stream has left when it can tell (memory
// streams and the scene graph's record adaptor), else the largest count.
uint64 AnimStreamBytesLeft(cJQIStream& in);

cIJQUnknown* NewRampSegment();
cIJQUnknown* NewBlendEnvelope();
