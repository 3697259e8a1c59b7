/*
 * Holds the playback state of clip, look-at and path entries and moves it on from tick to tick. A
 * derived Update works out clip time, progress and weight, then calls BaseStep, which starts the
 * entry, begins its blend-out, records the tick and settles the end. A repeated call with the same
 * tick advances nothing. The remaining and planned time queries work from the state the last
 * update left, with kTimeMax for an end that is not known. Reading fills a scratch entry first and
 * copies it over only when the whole read succeeded.
 */
#include "anim/runtime/ChoreoEntry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/data/AnimSerialization.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"
#include "framework/util/JQStream.h"

namespace {

// Progress is a quotient of floats and may stop a hair short of the end; comparisons with the end
// progress allow for this much.
constexpr float kProgressEpsilon = 0.000001f;
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
// The top of the heading window: 0.95 pi.
constexpr float kHeadingWindowTop = 2.984513f;

// Ticks as a float difference, free of 32-bit overflow.
float TickSpan(sint32 from, sint32 to) { return float(sint64(to) - sint64(from)); }

// Adds in 64 bits and limits the sum. One that is too large becomes kTimeMax, which callers read
// as no known end, instead of wrapping to a negative tick.
sint32 SaturatingAdd(sint32 a, sint32 b) {
  const sint64 sum = sint64(a) + b;
  return sint32(std::clamp<sint64>(sum, -sint64(kTimeMax), kTimeMax));
}

// A sentinel stands for a time not set and must come through unchanged; other values move by delta
// and stop at the 32-bit limits.
sint32 AddUnlessSentinel(sint32 value, sint32 delta, sint32 sentinel) {
  if (value == sentinel) return value;
  return sint32(std::clamp<sint64>(sint64(value) + delta, INT32_MIN, INT32_MAX));
}

// The heading change taken the short way: inside (-pi, 0.95 pi].
float HeadingWindow(float w) {
  if (!std::isfinite(w)) return 0.0f;
  // The ceil takes off or adds every whole turn in one step, however large the input. A turn of 4
  // becomes about -2.283, and -4 becomes about 2.283.
  if (w < -kPi) w += kTwoPi * std::ceil((-kPi - w) / kTwoPi);
  if (w > kHeadingWindowTop) w -= kTwoPi * std::ceil((w - kHeadingWindowTop) / kTwoPi);
  return w;
}

// Eight floats: translation, rotation, and a constant 1 in the place of a scale. ReadTransform has
// to take them in the same order.
bool WriteTransform(cJQOStream& out, const cRigidTransform& t) {
  return out.WriteFloat32(t.mvTranslation.x) && out.WriteFloat32(t.mvTranslation.y) &&
         out.WriteFloat32(t.mvTranslation.z) && out.WriteFloat32(t.mqRotation.x) && out.WriteFloat32(t.mqRotation.y) &&
         out.WriteFloat32(t.mqRotation.z) && out.WriteFloat32(t.mqRotation.w) && out.WriteFloat32(1.0f);
}

bool ReadTransform(cJQIStream& in, cRigidTransform& t) {
  // Read only to keep the stream in step with the eight floats written; the value is dropped.
  float scale = 0.0f;
  return in.ReadFloat32(t.mvTranslation.x) && in.ReadFloat32(t.mvTranslation.y) &&
         in.ReadFloat32(t.mvTranslation.z) && in.ReadFloat32(t.mqRotation.x) && in.ReadFloat32(t.mqRotation.y) &&
         in.ReadFloat32(t.mqRotation.z) && in.ReadFloat32(t.mqRotation.w) && in.ReadFloat32(scale);
}

// Flags are stored as 32-bit integers, and a value other than 0 counts as true. On failure the
// flag keeps its old value.
bool ReadFlag(cJQIStream& in, bool& flag) {
  sint32 v = 0;
  if (!in.ReadInt32(v)) return false;
  flag = v != 0;
  return true;
}

}  // namespace

// Adds a half and cuts towards zero: 2.5 gives 3 and -2.5 gives -2. The limits are tested before
// the cast, since converting a double outside the range of sint32 is undefined.
sint32 RoundTicks(double x) {
  // Only NaN differs from itself; it becomes kTimeMax.
  if (!(x == x)) return kTimeMax;
  const double r = std::trunc(x + 0.5);
  if (r >= double(kTimeMax)) return kTimeMax;
  if (r <= -double(kTimeMax)) return -kTimeMax;
  return sint32(r);
}

// Brings value into 0..length and returns how many lengths that took, at most maxPasses. With
// length 100, 250 becomes 50 after 2 passes and -30 becomes 70 after 1. An exact 200 becomes 100,
// not 0, so a clip at its end stays there. A length that is not positive or a value that is not
// finite changes nothing and returns 0.
double WrapIntoLength(float& value, float length, double maxPasses) {
  if (!(length > 0.0f) || !std::isfinite(value)) return 0.0;
  double v = value, n = 0.0;
  bool limited = false;
  if (v < 0.0) {
    n = std::ceil(-v / length);
    if (n > maxPasses) n = maxPasses, limited = true;
    v += n * length;
  } else if (v > length) {
    n = std::ceil(v / length) - 1.0;
    if (n > maxPasses) n = maxPasses, limited = true;
    v -= n * length;
  }
  // When the limit was reached the rest is left outside the range on purpose: 250 with one pass
  // allowed stays at 150. Otherwise the clamp only removes rounding errors.
  value = float(limited ? v : std::clamp(v, 0.0, double(length)));
  return n;
}

// The pass now playing is part of the count, so 3 loops leave 2 wraps and 1 leaves none. -1 loops
// without end.
double LoopWrapsLeft(sint32 loopCount) {
  return loopCount == -1 ? HUGE_VAL : std::max(0.0, double(loopCount) - 1.0);
}

// The result is borrowed: the cast adds no reference, so it lives only as long as the caller's
// clip.
cIAnimClip* AsAnimClip(cIJQUnknown* clip) { return clip ? dynamic_cast<cIAnimClip*>(clip) : nullptr; }

// A missing clip, or an object that is not a clip, gives 0, which callers treat as having no
// length.
float AnimClipDuration(cIJQUnknown* clip) {
  cIAnimClip* c = AsAnimClip(clip);
  return c ? c->GetClipDuration() : 0.0f;
}

// ---------------------------------------------------------------- base

cChoreoEntry::cChoreoEntry() = default;
cChoreoEntry::~cChoreoEntry() = default;

bool cChoreoEntry::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDChoreoEntry)) return false;
  *out = static_cast<cIChoreoEntry*>(this);
  AddRef();
  return true;
}

uint32 cChoreoEntry::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cChoreoEntry::SetOffset(const cRigidTransform& offset, cCompositionTreeNode* referenceNode) {
  mOffset = offset;
  mpReferenceNode = referenceNode;
}

// Returns the first controller in the queue that answers iid. The query's reference is released at
// once, so the pointer is borrowed and relies on the queue keeping the controller. It is the
// cIChoreoController pointer, not the face that was asked for.
cIChoreoController* cChoreoEntry::FindQueueController(uint32 iid) {
  if (!mpQueue) return nullptr;
  for (sint32 i = 0; i < mpQueue->ControllerCount(); ++i) {
    cIChoreoController* controller = mpQueue->GetController(i);
    cIJQUnknown* face = nullptr;
    if (controller && controller->QueryInterface(iid, reinterpret_cast<void**>(&face)) && face) {
      face->Release();
      return controller;
    }
  }
  return nullptr;
}

void cChoreoEntry::UpdateWithIK(sint32 tick) {
  // Holds the entry through both updates, in case code they run drops the last outside reference.
  cJQRefPtr<cIChoreoEntry> self(this);
  Update(tick);
  // The clip controller's node for this entry is updated at the same tick right away, without
  // waiting for that controller's own pass.
  if (cIChoreoController* clips = FindQueueController(kIIDChoreoClipController))
    if (cIAnimControllerNode* node = clips->FindChildByKey(this)) node->UpdateNode(tick);
}

// Start and last update use kTimeMin for not set, end and blend-out start use kTimeMax; each must
// be tested against its own sentinel. Clip time and progress don't depend on the absolute tick and
// stay.
void cChoreoEntry::ShiftTime(sint32 delta) {
  mnStartTime = AddUnlessSentinel(mnStartTime, delta, kTimeMin);
  mnLastUpdateTime = AddUnlessSentinel(mnLastUpdateTime, delta, kTimeMin);
  mnEndTime = AddUnlessSentinel(mnEndTime, delta, kTimeMax);
  mnBlendOutStartTime = AddUnlessSentinel(mnBlendOutStartTime, delta, kTimeMax);
}

void cChoreoEntry::Freeze() {
  mbFrozen = true;
  mfWeight = 0.0f;
  // Without an envelope the Update methods no longer write the weight, so the 0 set above lasts.
  mpEnvelope.Clear();
}

// The state only goes up here; a lower one leaves it alone and just marks it as raised. Finishing
// also sets the end time, before the optional update, so that the update sees an ended entry.
void cChoreoEntry::RaiseState(sint32 tick, sint32 state, bool apply) {
  mbStateRaised = true;
  if (mnState < state) mnState = state;
  if (state == kEntryFinished) mnEndTime = tick;
  if (apply) UpdateWithIK(tick);
}

// More than a query: once the condition of the end mode is met the state is latched as finished
// and stays so even if weight or progress change later. A looping entry is not tested.
bool cChoreoEntry::IsFinished() {
  if (mnState != kEntryFinished && !IsLooping()) {
    const float progress = FinishProgress();
    const float weight = FinishWeight();
    bool finished = false;
    switch (mnEndMode) {
      // Mode 2 ends at once, 3 on reaching the end progress, 4 when faded out, 5 when both hold.
      // Mode 4 also needs a start, because the weight may still be 0 before the entry begins to
      // play. Other modes don't finish by themselves.
      case 2:
        finished = true;
        break;
      case 3:
        finished = progress >= mfEndProgress - kProgressEpsilon;
        break;
      case 4:
        finished = mbStarted && weight <= 0.001f;
        break;
      case 5:
        finished = weight <= 0.001f && progress >= mfEndProgress - kProgressEpsilon;
        break;
      default:
        break;
    }
    if (finished) mnState = kEntryFinished;
  }
  // An entry that finished without an end time gets the tick of its last update, so that the time
  // queries see it as ended.
  if (mnState == kEntryFinished && mnEndTime == kTimeMax && mnLastUpdateTime != kTimeMin)
    mnEndTime = mnLastUpdateTime;
  return mnState == kEntryFinished;
}

void cChoreoEntry::BaseStep(sint32 tick) {
  if (tick >= mnStartTime) {
    if (!mbStarted) {
      mbStarted = true;
      // Only a pending entry moves to playing; a higher state set earlier through RaiseState is
      // kept.
      if (mnState == kEntryPending) mnState = kEntryPlaying;
    }
    if (!mbBlendOutStarted && mpEnvelope) {
      const float blendOut = mpEnvelope->GetBlendOutDuration();
      if (blendOut > 0.0f && blendOut != kFloatTimeInfinite) {
        const float d = TickSpan(mnStartTime, tick);
        // f is how many ticks ago the blend-out was due. With start 1000, blend-out after 500
        // ticks and tick 1530, d is 530, f is 30 and the blend-out began at tick 1500, though it
        // is only noticed now.
        const float f = d - mpEnvelope->GetBlendOutStartTime();
        if (f >= 0.0f) {
          // The tick the blend-out began in: t - f truncated as a whole
          // (taking off the truncated f put a beginning between two ticks
          // into the later one).
          const double begun = std::trunc(double(tick) - double(f));
          // A blend-out that would begin at or after the end time is not started. While no end is
          // set this is kTimeMax and doesn't hold it back.
          if (begun < double(mnEndTime)) {
            mbBlendOutStarted = true;
            if (mnState < kEntryBlendingOut) mnState = kEntryBlendingOut;
            mnBlendOutStartTime = sint32(std::max(begun, double(INT32_MIN)));
            mfBlendOutClipTime = mfClipTime;
            // Take off the clip time covered since the blend-out began.
            const float length = BlendOutLength();
            float placed = 0.0f;
            // ClipTimeBeforeUpdate gives the clip time at the beginning of the blend-out when it
            // can. Otherwise the distance covered in the last f ticks is taken off the present
            // clip time and wrapped back into the length.
            if (ClipTimeBeforeUpdate(f, placed)) {
              mfBlendOutClipTime = placed;
            } else if (length > 0.0f) {
              mfBlendOutClipTime -= BlendOutAmount(f, d) * mfSpeed;
              WrapIntoLength(mfBlendOutClipTime, length);
            }
          }
        }
      }
    }
  }
  // Must come after the derived Update has compared the tick with it, and before IsFinished, which
  // may copy it into the end time.
  mnLastUpdateTime = tick;
  // Short of the end progress, or while looping, the end time is set only if the end mode says
  // finished. An entry at its end progress gets one in any case, even if its state is not finished
  // yet.
  if (mfProgress < mfEndProgress - kProgressEpsilon || IsLooping())
    if (!IsFinished()) return;
  if (mnEndTime == kTimeMax) mnEndTime = tick;
}

// The order of the fields is the stored format and ReadBase has to follow it step by step. The
// envelope is preceded by a 1 or 0 that tells the reader whether it is there.
bool cChoreoEntry::WriteBase(cJQOStream& out) {
  bool ok = out.WriteUInt32(kChoreoEntryTag) && out.WriteUInt32(kChoreoEntryVersion) && out.WriteInt32(mnState) &&
            out.WriteInt32(mbStateRaised) && out.WriteInt32(mnStartTime) && out.WriteInt32(mnEndTime) &&
            out.WriteFloat32(mfProgress) && out.WriteFloat32(mfEndProgress) && out.WriteInt32(mnEndMode) &&
            out.WriteInt32(mnUserWord) && out.WriteFloat32(mfWeight) && out.WriteInt32(mpEnvelope ? 1 : 0);
  if (ok && mpEnvelope) ok = mpEnvelope->Write(out);
  ok = ok && out.WriteInt32(mbMirrored) && out.WriteInt32(mnLoopCount) && out.WriteFloat32(mfSpeed) &&
       out.WriteFloat32(mfUserFloat) && WriteTransform(out, mOffset) && WriteTransform(out, mAnchor) &&
       WriteTransform(out, mRootAnchor) && out.WriteInt32(mnLastUpdateTime) && out.WriteInt32(mbStarted) &&
       out.WriteInt32(mbBlendOutStarted) && out.WriteInt32(mnBlendOutStartTime) &&
       out.WriteFloat32(mfBlendOutClipTime) && out.WriteInt32(mbUserFlag2) && out.WriteFloat32(mfClipTime);
  return ok && !out.HasError();
}

// Writes straight into the fields, so a failure half way leaves a mixture of old and new. The Read
// methods therefore call it on a scratch entry.
bool cChoreoEntry::ReadBase(cJQIStream& in) {
  uint32 tag = 0, version = 0;
  sint32 present = 0;
  bool ok = in.ReadUInt32(tag) && in.ReadUInt32(version) && in.ReadInt32(mnState) && ReadFlag(in, mbStateRaised) &&
            in.ReadInt32(mnStartTime) && in.ReadInt32(mnEndTime) && in.ReadFloat32(mfProgress) &&
            in.ReadFloat32(mfEndProgress) && in.ReadInt32(mnEndMode) && in.ReadInt32(mnUserWord) &&
            in.ReadFloat32(mfWeight) && in.ReadInt32(present) && !in.HasError();
  if (!ok) return false;
  if (present) {
    // The envelope is read into a new object and taken over only on success, so one shared with
    // another entry is never overwritten.
    cJQRefPtr<cIBlendEnvelope> envelope;
    envelope.Attach(CreateBlendEnvelope());
    if (!envelope->Read(in)) return false;
    mpEnvelope = envelope;
  } else {
    mpEnvelope.Clear();
  }
  ok = ReadFlag(in, mbMirrored) && in.ReadInt32(mnLoopCount) && in.ReadFloat32(mfSpeed) &&
       in.ReadFloat32(mfUserFloat) && ReadTransform(in, mOffset) && ReadTransform(in, mAnchor) &&
       ReadTransform(in, mRootAnchor) && in.ReadInt32(mnLastUpdateTime) && ReadFlag(in, mbStarted) &&
       ReadFlag(in, mbBlendOutStarted) && in.ReadInt32(mnBlendOutStartTime) && in.ReadFloat32(mfBlendOutClipTime) &&
       ReadFlag(in, mbUserFlag2) && in.ReadFloat32(mfClipTime);
  return ok && !in.HasError();
}

// Copies what ReadBase reads. A field added to the stored form has to be added here too, or Read
// would lose it with the scratch entry. The envelope is shared, not duplicated. Queue, clip and
// driver are not stored and keep their present values.
void cChoreoEntry::CopyStoredFields(const cChoreoEntry& from) {
  mnState = from.mnState;
  mbStateRaised = from.mbStateRaised;
  mnStartTime = from.mnStartTime;
  mnEndTime = from.mnEndTime;
  mfProgress = from.mfProgress;
  mfEndProgress = from.mfEndProgress;
  mnEndMode = from.mnEndMode;
  mnUserWord = from.mnUserWord;
  mfWeight = from.mfWeight;
  mpEnvelope = from.mpEnvelope.get();
  mbMirrored = from.mbMirrored;
  mnLoopCount = from.mnLoopCount;
  mfSpeed = from.mfSpeed;
  mfUserFloat = from.mfUserFloat;
  mOffset = from.mOffset;
  mAnchor = from.mAnchor;
  mRootAnchor = from.mRootAnchor;
  mnLastUpdateTime = from.mnLastUpdateTime;
  mbStarted = from.mbStarted;
  mbBlendOutStarted = from.mbBlendOutStarted;
  mnBlendOutStartTime = from.mnBlendOutStartTime;
  mfBlendOutClipTime = from.mfBlendOutClipTime;
  mbUserFlag2 = from.mbUserFlag2;
  mfClipTime = from.mfClipTime;
}

// ---------------------------------------------------------------- clip entry

cChoreoClipEntry::~cChoreoClipEntry() {
  for (cIJQUnknown* target : mTargets) target->Release();
}

bool cChoreoClipEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDChoreoClipEntry) {
    *out = static_cast<cIChoreoClipEntry*>(this);
    AddRef();
    return true;
  }
  return cChoreoEntry::QueryInterface(iid, out);
}

// Targets and transforms are parallel lists that must keep the same length, so a target without a
// transform gets a default one.
void cChoreoClipEntry::AddTarget(cIJQUnknown* target, const cRigidTransform* transform) {
  if (!target) return;
  target->AddRef();
  mTargets.push_back(target);
  mTargetTransforms.push_back(transform ? *transform : cRigidTransform());
}

void cChoreoClipEntry::RemoveTargetAt(sint32 index) {
  if (index < 0 || size_t(index) >= mTargets.size()) return;
  cIJQUnknown* target = mTargets[index];
  mTargets.erase(mTargets.begin() + index);
  mTargetTransforms.erase(mTargetTransforms.begin() + index);
  // Released after both lists have been shortened, so that code run by the release finds them in
  // step.
  target->Release();
}

cIJQUnknown* cChoreoClipEntry::GetTarget(sint32 index) {
  return index >= 0 && size_t(index) < mTargets.size() ? mTargets[index] : nullptr;
}

// Points into the vector, so it is good only until a target is added or removed.
const cRigidTransform* cChoreoClipEntry::GetTargetTransform(sint32 index) {
  return index >= 0 && size_t(index) < mTargetTransforms.size() ? &mTargetTransforms[index] : nullptr;
}

// Writes a header of its own before the base fields. The look-at entry puts this whole form,
// header included, inside its own.
bool cChoreoClipEntry::Write(cJQOStream& out) {
  return out.WriteUInt32(kClsidChoreoClipEntry) && out.WriteUInt32(1) && WriteBase(out);
}

bool cChoreoClipEntry::ReadClipForm(cJQIStream& in, cChoreoEntry& into) {
  uint32 tag = 0, version = 0;
  if (!in.ReadUInt32(tag) || !in.ReadUInt32(version) || in.HasError()) return false;
  // The cast is unchecked: into has to be a clip entry or a class derived from it.
  return static_cast<cChoreoClipEntry&>(into).ReadBase(in);
}

bool cChoreoClipEntry::Read(cJQIStream& in) {
  cJQRefPtr<cChoreoClipEntry> scratch(new cChoreoClipEntry());
  if (!ReadClipForm(in, *scratch)) return false;
  CopyStoredFields(*scratch);
  return true;
}

// Works out the clip time f ticks before the end of this pass from the values saved before the
// advance. With a saved time of 10, a span of 30, speed 1 and f of 20, the result is 10 + (30 -
// 20) = 20. It declines when this pass made no such advance, and BaseStep then falls back on its
// own estimate.
bool cChoreoClipEntry::ClipTimeBeforeUpdate(float f, float& out) {
  const float c = AnimClipDuration(mpClip.get());
  if (!mbPassAdvanced || !(c > 0.0f) || mbClipPaused || mpDriver) return false;
  // The clip time of the pass's advance at that tick: wrapped as the loops
  // then left allow, and held at the end progress once in the last pass, so
  // that a clip that had stopped at its end (or its end progress, which can
  // lie inside the clip) is not wound back or moved on by the ticks it stood.
  float x = float(double(mfPassClipTime) + (double(mfPassSpan) - f) * mfSpeed);
  if (!std::isfinite(x)) return false;
  const bool looping = mnPassLoopCount == -1 || mnPassLoopCount > 1;
  // Uses the loop count saved before the advance, since mnLoopCount has already been lowered by
  // the passes completed in it.
  const double wraps = looping ? WrapIntoLength(x, c, LoopWrapsLeft(mnPassLoopCount)) : 0.0;
  const bool lastPass = mnPassLoopCount != -1 && (!looping || wraps >= LoopWrapsLeft(mnPassLoopCount));
  if (lastPass) {
    // The end lies on the side the clip runs towards: with length 100 and end progress 0.8,
    // forward play is held at 80 at most and backward play at 20 at least.
    if (mfSpeed < 0.0f)
      x = std::max(x, c * (1.0f - mfEndProgress));
    else
      x = std::min(x, c * mfEndProgress);
  }
  out = std::clamp(x, 0.0f, c);
  return true;
}

void cChoreoClipEntry::Update(sint32 tick) {
  // A driver may be updated by its followers as well as in its own turn; this test keeps the clip
  // time from advancing twice for one tick.
  if (tick != mnLastUpdateTime) {
    mbPassAdvanced = false;
    const float d = TickSpan(mnStartTime, tick);
    if (!mbClipPaused) {
      const float c = AnimClipDuration(mpClip.get());
      if (mpDriver) {
        cJQRefPtr<cIChoreoEntry> driver(mpDriver.get());
        // The driver goes first, so that its progress belongs to this tick. The reference keeps it
        // alive meanwhile.
        driver->Update(tick);
        const float p = driver->GetProgress();
        const float driverLength = AnimClipDuration(driver->GetClip());
        // Scales the speed so that both clips end together: a clip of 200 driven by one of 100 at
        // speed 1 runs at speed 2.
        if (driverLength > 0.0f) SetSpeed(c * driver->GetSpeed() / driverLength);
        mfClipTime = c * (mfSpeed < 0.0f ? 1.0f - p : p);
        mfProgress = p;
      } else if (d >= 0.0f) {
        const float span = TickSpan(PassFrom(), tick);
        if (!(c > 0.0f)) {
          // A clip without length uses up one loop per tick at speed 1: 5 loops and a span of 3
          // leave 2. The count stops at 1, the last pass. GetRemainingTicks counts such loops the
          // same way.
          if (mnLoopCount != -1)
            mnLoopCount = sint32(std::clamp(std::trunc(double(mnLoopCount) - double(span) * std::fabs(mfSpeed)),
                                            1.0, double(INT32_MAX)));
          mfProgress = 1.0f;
        } else {
          // Saved before the advance changes them; ClipTimeBeforeUpdate needs the values from the
          // start of the pass.
          mbPassAdvanced = true;
          mfPassClipTime = mfClipTime;
          mnPassLoopCount = mnLoopCount;
          mfPassSpan = span;
          mfClipTime += span * mfSpeed;
          if (IsLooping()) {
            // Past the last pass the clip time is left beyond the end: the
            // entry then stops there, as it does when the time comes in
            // small steps.
            const double passes = WrapIntoLength(mfClipTime, c, LoopWrapsLeft(mnLoopCount));
            if (mnLoopCount != -1) mnLoopCount = sint32(std::max(1.0, double(mnLoopCount) - passes));
          }
          float p;
          // Progress grows from 0 to 1 in both directions: playing backwards, clip time 30 of 100
          // is a progress of 0.7.
          if (mfSpeed < 0.0f)
            p = mfClipTime <= 0.0f ? 1.0f : (c - mfClipTime) / c;
          else
            p = mfClipTime >= c ? 1.0f : mfClipTime / c;
          // Tested after the loop count was lowered, so a long step that enters the last pass and
          // runs over its end stops in this same update. With length 100 and end progress 0.8, a
          // progress of 0.85 goes back to 0.8 and the clip time to 80.
          if (!IsLooping() && p >= mfEndProgress - kProgressEpsilon) {
            p = mfEndProgress;
            mfClipTime = c * (mfSpeed < 0.0f ? 1.0f - p : p);
          }
          mfProgress = p;
        }
      }
    }
    // Follows the ticks since the start, not the clip time, so a fade carries on while the clip is
    // paused.
    if (mpEnvelope) mfWeight = mpEnvelope->GetValueAt(d);
  }
  BaseStep(tick);
}

// Length 100, progress 0.25, end progress 1, 3 loops and speed 2 give 100 * (0.75 + 2) / 2 =
// 137.5, rounded to 138. For the current pass alone it is 37.5, rounded to 38. An ended entry has
// 0 left; without speed, without a first update or with endless loops the answer is kTimeMax.
sint32 cChoreoClipEntry::GetRemainingTicks(bool currentPassOnly) {
  if (mnEndTime != kTimeMax) return 0;
  if (mfSpeed == 0.0f || mnLastUpdateTime == kTimeMin || (!currentPassOnly && mnLoopCount == -1)) return kTimeMax;
  // Ticks still to wait if the start lies after the last update, otherwise 0.
  const double e = std::max(0.0, double(sint64(mnStartTime) - mnLastUpdateTime));
  if (!mpClip) return RoundTicks(e);
  const double c = AnimClipDuration(mpClip.get());
  const double speed = std::fabs(mfSpeed);
  double x;
  if (currentPassOnly) {
    // Only the last pass stops at the end progress; earlier ones run through to the end of the
    // clip.
    const double g = mnLoopCount == 1 ? mfEndProgress : 1.0;
    x = c * (g - mfProgress) / speed + e;
  } else if (c == 0.0) {
    x = (double(mnLoopCount) - 1.0) / speed + e;
  } else {
    x = c * ((double(mfEndProgress) - mfProgress) + double(mnLoopCount) - 1.0) / speed + e;
  }
  return RoundTicks(x > 0.0 ? x : e);
}

sint32 cChoreoClipEntry::GetPlannedEndTime(bool currentPassOnly) {
  if (mnEndTime != kTimeMax) return mnEndTime;
  if (mfSpeed == 0.0f || mnLastUpdateTime == kTimeMin || (!currentPassOnly && mnLoopCount == -1)) return kTimeMax;
  if (!mpClip) return mnStartTime;
  const sint32 remaining = GetRemainingTicks(currentPassOnly);
  // kTimeMax is passed on as it is, because adding it to a negative last update would give an
  // ordinary-looking tick.
  return remaining == kTimeMax ? kTimeMax : SaturatingAdd(mnLastUpdateTime, remaining);
}

sint32 cChoreoClipEntry::GetTicksForClipTime(float span) {
  if (!(span > 0.0f) || mnEndTime != kTimeMax) return 0;
  if (mfSpeed == 0.0f || mnLastUpdateTime == kTimeMin) return kTimeMax;
  const double f = std::max(0.0, double(sint64(mnStartTime) - mnLastUpdateTime));
  if (!mpClip) return RoundTicks(f);
  double s = span;
  if (mnLoopCount != -1) {
    const double c = AnimClipDuration(mpClip.get());
    // Limits the span to the clip time left over all passes. With length 100, one loop, progress
    // 0.75 and end progress 1 a span of 50 is cut to 25, which takes 50 ticks at speed 0.5.
    s = std::min(s, c * (double(uint32(mnLoopCount)) + mfEndProgress - mfProgress - 1.0));
  }
  return RoundTicks(f + s / std::fabs(mfSpeed));
}

// ---------------------------------------------------------------- look-at entry

float cChoreoLookAtEntry::Unset() {
  // This bit pattern is a NaN, so it compares unequal even to itself and can't be found with ==.
  // Copying the bytes sets exactly these bits.
  const uint32 bits = 0x7FFFFF00u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool cChoreoLookAtEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDChoreoLookAtEntry) {
    *out = static_cast<cIChoreoLookAtEntry*>(this);
    AddRef();
    return true;
  }
  return cChoreoClipEntry::QueryInterface(iid, out);
}

bool cChoreoLookAtEntry::Write(cJQOStream& out) {
  cJQString name;
  name.AssignCString(msLookAtName.c_str());
  return out.WriteUInt32(kClsidChoreoLookAtEntry) && out.WriteUInt32(kChoreoLookAtVersion) &&
         cChoreoClipEntry::Write(out) && out.WriteString(name) && out.WriteFloat32(mfTurnSpeed) &&
         out.WriteFloat32(mfReturnSpeed) && out.WriteInt32(mnLookWord) && out.WriteInt32(mnLookState) &&
         out.WriteInt32(mnHoldTime) && out.WriteInt32(mbInsist) && !out.HasError();
}

// The stream is read into locals and a scratch entry, and this entry changes only after the last
// read succeeded. The version decides which fields are there, so the order of the tests has to
// match the stored order.
bool cChoreoLookAtEntry::Read(cJQIStream& in) {
  uint32 tag = 0, version = 0;
  if (!in.ReadUInt32(tag) || !in.ReadUInt32(version) || in.HasError()) return false;
  cJQRefPtr<cChoreoLookAtEntry> scratch(new cChoreoLookAtEntry());
  if (!ReadClipForm(in, *scratch)) return false;
  cJQString name;
  float turn = 0.0f, back = 0.0f;
  sint32 word = 0, state = 0, hold = 0;
  bool insist = false;
  if (!in.ReadString(name) || in.HasError()) return false;
  if (version == 2) {
    // Version 2 holds a vector at this place; it is read only to reach the fields behind it.
    cVector3 dropped;
    if (!dropped.Read(in)) return false;
  }
  if (!in.ReadFloat32(turn)) return false;
  // Before version 5 there was one speed for both directions, so the turn speed serves as the
  // default for the return.
  back = turn;
  if (version >= 5 && !in.ReadFloat32(back)) return false;
  if (!in.ReadInt32(word) || !in.ReadInt32(state) || !in.ReadInt32(hold)) return false;
  if (version >= 4 && !ReadFlag(in, insist)) return false;
  if (in.HasError()) return false;
  CopyStoredFields(*scratch);
  msLookAtName = name.Data();
  mfTurnSpeed = turn;
  mfReturnSpeed = back;
  mnLookWord = word;
  mnLookState = state;
  mnHoldTime = hold;
  mbInsist = insist;
  return true;
}

// Only the weight is advanced: clip time and progress stay as they are, so the end progress is not
// reached by the passing of time.
void cChoreoLookAtEntry::Update(sint32 tick) {
  if (tick != mnLastUpdateTime && mpEnvelope) mfWeight = mpEnvelope->GetValueAt(TickSpan(mnStartTime, tick));
  BaseStep(tick);
}

// The look-at controller knows the end, not the entry. An entry not started yet gives kTimeMax,
// and one that isn't the controller's active entry has 0 left.
sint32 cChoreoLookAtEntry::GetRemainingTicks(bool) {
  if (mnEndTime != kTimeMax) return 0;
  if (mnLastUpdateTime == kTimeMin || !mbStarted) return kTimeMax;
  cILookAtController* look = GetLookAtControllerOf(mpQueue);
  if (!look || look->GetActiveEntry() != static_cast<cIChoreoEntry*>(this)) return 0;
  // Taken as ticks counted from the last update; GetPlannedEndTime adds them to mnLastUpdateTime.
  return RoundTicks(look->GetLookEndTime());
}

sint32 cChoreoLookAtEntry::GetPlannedEndTime(bool) {
  if (mnEndTime != kTimeMax) return mnEndTime;
  const sint32 remaining = GetRemainingTicks(false);
  return remaining == kTimeMax ? kTimeMax : SaturatingAdd(mnLastUpdateTime, remaining);
}

sint32 cChoreoLookAtEntry::GetTicksForClipTime(float span) {
  // Clip time and ticks count one to one here, limited by the time the look has left.
  return RoundTicks(std::min(double(span), double(GetRemainingTicks(false))));
}

// ---------------------------------------------------------------- path entry

cChoreoPathEntry::cChoreoPathEntry() { mbUserFlag2 = true; }

bool cChoreoPathEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDChoreoPathEntry) {
    *out = static_cast<cIChoreoPathEntry*>(this);
    AddRef();
    return true;
  }
  return cChoreoEntry::QueryInterface(iid, out);
}

// Keeps the rate and its absolute value in step. Update moves by the absolute value, so the
// direction along the path comes from the sign of the speed alone.
void cChoreoPathEntry::SetRatePerTick(float rate) {
  mfRate = rate;
  mfRateAbs = std::fabs(rate);
}

// There are 20 weights; an index outside 0 to 19 is ignored here and read back as 0.
void cChoreoPathEntry::SetGaitWeight(sint32 index, float weight) {
  if (index >= 0 && index < 20) mGaitWeights[index] = weight;
}

float cChoreoPathEntry::GetGaitWeight(sint32 index) { return index >= 0 && index < 20 ? mGaitWeights[index] : 0.0f; }

void cChoreoPathEntry::SetSecondReference(cIJQUnknown* object) {
  // The old object leaves its holder first.
  if (mpSecondReference && mpSecondReference.get() != object) {
    // An object that is not a cAnimSerializable has no holder to clear and is simply replaced.
    // Setting the same object again leaves its holder alone.
    if (auto* held = dynamic_cast<cAnimSerializable*>(mpSecondReference.get())) held->SetHolder(nullptr);
  }
  mpSecondReference = object;
}

bool cChoreoPathEntry::Write(cJQOStream& out) {
  return out.WriteUInt32(kClsidChoreoPathEntry) && out.WriteUInt32(1) && WriteBase(out);
}

bool cChoreoPathEntry::Read(cJQIStream& in) {
  uint32 tag = 0, version = 0;
  if (!in.ReadUInt32(tag) || !in.ReadUInt32(version) || in.HasError()) return false;
  cJQRefPtr<cChoreoPathEntry> scratch(new cChoreoPathEntry());
  if (!scratch->ReadBase(in)) return false;
  CopyStoredFields(*scratch);
  return true;
}

// Null when the entry has no queue, the queue has no locomotion controller, or that controller has
// no fitting node for this entry. The result is borrowed.
cILocomotionNode* cChoreoPathEntry::LocomotionNode() {
  cIChoreoController* locomotion = FindQueueController(kIIDChoreoLocomotionController);
  cIAnimControllerNode* node = locomotion ? locomotion->FindChildByKey(this) : nullptr;
  cILocomotionNode* face = nullptr;
  if (!node || !node->QueryInterface(kIIDLocomotionNode, reinterpret_cast<void**>(&face)) || !face) return nullptr;
  face->Release();  // the controller keeps the node
  return face;
}

void cChoreoPathEntry::Freeze() {
  cChoreoEntry::Freeze();
  if (cILocomotionNode* node = LocomotionNode()) node->ResetLocomotion();
}

bool cChoreoPathEntry::IsFinished() { return cChoreoEntry::IsFinished(); }

void cChoreoPathEntry::StopPath(sint32 tick, bool withStopClip, bool thenIdle) {
  // Ends any looping first; while the entry loops, IsFinished would not let it end.
  mnLoopCount = 1;
  // Only an entry that has started and can still be seen is stopped by its node. Passing the
  // present state to RaiseState marks it as raised without moving it on.
  cILocomotionNode* node = mbStarted && mfWeight > 0.001f ? LocomotionNode() : nullptr;
  if (node) {
    node->StopLocomotion(withStopClip, thenIdle);
    RaiseState(tick, mnState, false);
    return;
  }
  // Just low enough for IsFinished, which takes 0.001 as faded out. With the envelope gone, Update
  // leaves this weight in place.
  mfWeight = 0.001f;
  mpEnvelope.Clear();
  mpTimeMap.Clear();
  RaiseState(tick, kEntryFinished, false);
}

float cChoreoPathEntry::BlendOutLength() { return mpClip ? AnimClipDuration(mpClip.get()) : PathLength(); }

float cChoreoPathEntry::BlendOutAmount(float f, float d) {
  // Returned without the speed, which BaseStep multiplies in. With a time map it is the integral
  // from the start of the blend-out to now, since the rate may have changed in between.
  if (mpTimeMap && mpEnvelope) return mpTimeMap->Integrate(mpEnvelope->GetBlendOutStartTime(), d);
  return mfRate * f;
}

// Moves the entry along the path: clip time is here a distance, which a driver, the time map or a
// constant rate supplies. Heading and position are derived from it afterwards, so they must stay
// behind the advance.
void cChoreoPathEntry::Update(sint32 tick) {
  if (tick != mnLastUpdateTime) {
    const float length = PathLength();
    const float sinceStart = TickSpan(mnStartTime, tick);
    if (mpDriver) {
      cJQRefPtr<cIChoreoEntry> driver(mpDriver.get());
      driver->Update(tick);
      const float p = driver->GetProgress();
      cIChoreoPathEntry* drivingPath = nullptr;
      if (driver->QueryInterface(kIIDChoreoPathEntry, reinterpret_cast<void**>(&drivingPath)) && drivingPath) {
        // Only a driver that is itself a path passes on its rate and a speed scaled by the two
        // lengths; from another kind only the progress is taken.
        SetRatePerTick(drivingPath->GetRatePerTick());
        const float driverLength = drivingPath->GetPath() ? drivingPath->GetPath()->Length() : 0.0f;
        if (mnPathMode != 1 && driverLength > 0.0f) SetSpeed(driver->GetSpeed() * length / driverLength);
        drivingPath->Release();
      }
      mfClipTime = length * (mfSpeed < 0.0f ? 1.0f - p : p);
      mfProgress = p;
    } else if (tick >= mnStartTime) {
      const sint32 from = PassFrom();
      float advance;
      if (mpTimeMap) {
        // Both limits are ticks since the start. The integral covers the whole pass, while the
        // map's present value is kept as the rate for the queries that work without the map.
        advance = mfSpeed * mpTimeMap->Integrate(TickSpan(mnStartTime, from), sinceStart);
        SetRatePerTick(mpTimeMap->GetValueAt(sinceStart));
      } else {
        advance = mfSpeed * TickSpan(from, tick) * mfRateAbs;
      }
      // In mode 1 the distance stands still and progress stays 0; the time left is then given by
      // mnFixedRemaining.
      if (mnPathMode != 1) {
        mfClipTime += advance;
        if (IsLooping() && length > 0.0f) {
          const double passes = WrapIntoLength(mfClipTime, length, LoopWrapsLeft(mnLoopCount));
          if (mnLoopCount != -1) mnLoopCount = sint32(std::max(1.0, double(mnLoopCount) - passes));
        }
        // A path without length counts as finished at once. Within 0.0001 of the end the distance
        // counts as arrived, which absorbs rounding over many small steps.
        float p = 1.0f;
        if (length > 0.0f) {
          if (mfSpeed < 0.0f)
            p = mfClipTime > 0.0001f ? (length - mfClipTime) / length : 1.0f;
          else
            p = mfClipTime < length - 0.0001f ? mfClipTime / length : 1.0f;
        }
        if (!IsLooping() && p >= mfEndProgress - kProgressEpsilon) {
          p = mfEndProgress;
          mfClipTime = length * (mfSpeed < 0.0f ? 1.0f - p : p);
        }
        mfProgress = p;
      } else {
        mfProgress = 0.0f;
      }
    }
    if (mpEnvelope) mfWeight = mpEnvelope->GetValueAt(sinceStart);

    mfHeading = mfStartHeading;
    if (length > 0.0f) {
      // Modes 2 and 3 keep the start heading instead of following the path.
      if (mnPathMode != 2 && mnPathMode != 3) mfHeading = mpPath->HeadingAtDistance(mfClipTime);
      // The end heading applies only once the last pass has reached its end; until then the final
      // heading follows the present one.
      mfFinalHeading = !IsLooping() && mfProgress >= mfEndProgress - kProgressEpsilon ? mfEndHeading : mfHeading;
    } else {
      // Without a length the entry turns on the spot, by the share of the planned time that has
      // passed: from 0 to 2 over 200 ticks, the heading is 0.5 after 50. BaseStep hasn't run yet,
      // so the plan rests on the previous update. Without a known end the start heading stays.
      const sint32 planned = GetPlannedEndTime(false);
      if (planned != kTimeMax) {
        const float turn = HeadingWindow(mfEndHeading - mfStartHeading);
        const float whole = TickSpan(mnStartTime, planned);
        const float share = whole > 0.0f ? std::clamp(sinceStart / whole, 0.0f, 1.0f) : 1.0f;
        mfHeading = mfStartHeading + turn * share;
        mfFinalHeading = mfHeading;
      }
    }
    if (mpPath) {
      mPosition = mpPath->PositionAtDistance(mfClipTime);
      mOffset.TransformPoint(mPosition);
    }
  }
  BaseStep(tick);
}

sint32 cChoreoPathEntry::GetRemainingTicks(bool currentPassOnly) {
  if (mnEndTime != kTimeMax) return 0;
  if (mnPathMode == 1) return mnFixedRemaining;
  const double rate = std::fabs(mfSpeed) * mfRateAbs;
  // A rate of 0 means no arrival unless there is a time map, whose value may rise again later.
  if (rate == 0.0 && !mpTimeMap) return kTimeMax;
  if (mfSpeed == 0.0f || mnLastUpdateTime == kTimeMin || (!currentPassOnly && mnLoopCount == -1)) return kTimeMax;
  const double e = std::max(0.0, double(sint64(mnStartTime) - mnLastUpdateTime));
  if (!mpPath) return RoundTicks(e);
  const double length = PathLength();
  double distance;
  if (currentPassOnly) {
    const double g = mnLoopCount == 1 ? mfEndProgress : 1.0;
    distance = length * (g - mfProgress);
  } else if (length == 0.0) {
    // Without a length, each loop still to come counts as one unit of distance.
    distance = double(mnLoopCount) - 1.0;
  } else {
    distance = length * ((double(mfEndProgress) - mfProgress) + double(mnLoopCount) - 1.0);
  }
  double x;
  if (mpTimeMap) {
    // The time at which the map's integral from now covers the distance;
    // the map's end when it never does.
    const float from = TickSpan(mnStartTime, mnLastUpdateTime);
    float to = from;
    // Update multiplies the map's integral by the speed, so the distance is divided by it before
    // asking the map. The lower bound keeps a tiny speed from dividing by zero.
    const float amount = float(distance / std::max(double(std::fabs(mfSpeed)), 1e-30));
    if (!mpTimeMap->Advance(from, amount, &to)) to = std::max(from, mpTimeMap->GetOffset() + mpTimeMap->GetDuration());
    x = double(to) - from + e;
  } else {
    // Length 100, progress 0.4, end progress 1, one loop, speed 1 and rate 0.5 leave a distance of
    // 60, which takes 120 ticks.
    x = distance / rate + e;
  }
  return RoundTicks(x > 0.0 ? x : e);
}

sint32 cChoreoPathEntry::GetPlannedEndTime(bool currentPassOnly) {
  if (mnEndTime != kTimeMax) return mnEndTime;
  if (mnPathMode == 1) {
    // Tested first, because adding a last update to a fixed time of kTimeMax, or starting from
    // kTimeMin, would give a tick that means nothing.
    if (mnFixedRemaining == kTimeMax || mnLastUpdateTime == kTimeMin) return kTimeMax;
    return SaturatingAdd(mnLastUpdateTime, mnFixedRemaining);
  }
  if (mfSpeed == 0.0f || mnLastUpdateTime == kTimeMin || (!currentPassOnly && mnLoopCount == -1)) return kTimeMax;
  if (!mpPath) return mnStartTime;
  const sint32 remaining = GetRemainingTicks(currentPassOnly);
  return remaining == kTimeMax ? kTimeMax : SaturatingAdd(mnLastUpdateTime, remaining);
}

sint32 cChoreoPathEntry::GetTicksForClipTime(float span) {
  if (!(span > 0.0f) || mnEndTime != kTimeMax) return 0;
  const double rate = std::fabs(mfSpeed) * mfRateAbs;
  if (rate == 0.0 || mnLastUpdateTime == kTimeMin) return kTimeMax;
  const double f = std::max(0.0, double(sint64(mnStartTime) - mnLastUpdateTime));
  if (!mpPath) return RoundTicks(f);
  double s = span;
  if (mnLoopCount != -1) {
    const double length = PathLength();
    // Limits the span to the distance left, plus 0.01. With length 10, progress 0.75, end progress
    // 1 and one loop, a span of 5 is cut to 2.51, which at rate 0.1 rounds to 25 ticks.
    s = std::min(s, length * (double(uint32(mnLoopCount)) + mfEndProgress - mfProgress - 1.0) + 0.01);
  }
  return RoundTicks(f + s / rate);
}

// ---------------------------------------------------------------- creation

cIJQUnknown* NewChoreoClipEntry() { return static_cast<cIChoreoEntry*>(new cChoreoClipEntry()); }
// No reference is taken here, so the caller has to take one to own the new entry.
cIJQUnknown* NewChoreoPathEntry() { return static_cast<cIChoreoEntry*>(new cChoreoPathEntry()); }
cIJQUnknown* NewChoreoLookAtEntry() { return static_cast<cIChoreoEntry*>(new cChoreoLookAtEntry()); }
