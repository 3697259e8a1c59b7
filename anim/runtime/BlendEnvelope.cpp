/*
 * Computes a weight over time from a list of linear ramps laid end to end, and answers questions
 * about its value, area and timing. Build or Read fills the list; the queries then subtract the
 * offset from the given time and walk the segments, taking off each duration until the right one
 * is reached. Each segment works in its own time from 0 to its duration. Integrate and Advance are
 * inverse to each other, one giving the area between two times and the other the time at which an
 * area is reached. The envelope holds one reference for each list entry.
 */
#include "anim/runtime/BlendEnvelope.h"

#include <algorithm>
#include <cmath>

#include "framework/core/JQCOM.h"
#include "framework/util/JQMemoryStream.h"
#include "scenegraph/core/SGResource.h"

namespace {

// Amounts at or below this count as used up in Advance, so rounding leftovers do not push the
// search into another segment.
constexpr float kAmountEpsilon = 0.000001f;

// An exact comparison: a duration that arithmetic has changed no longer counts as unbounded.
bool IsInfinite(float duration) { return duration == kFloatTimeInfinite; }

}  // namespace

// When the stream cannot tell, the largest value is returned, so a size check against it passes
// and short data shows up only as a failed read.
uint64 AnimStreamBytesLeft(cJQIStream& in) {
  if (auto* memory = dynamic_cast<cJQMemoryStream*>(&in))
    return memory->GetSize() >= memory->GetReadPosition() ? memory->GetSize() - memory->GetReadPosition() : 0;
  if (auto* adaptor = dynamic_cast<cSGStreamAdaptor*>(&in)) return adaptor->BytesLeft();
  return ~uint64(0);
}

// ---------------------------------------------------------------- segment

bool cRampSegment::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDRampSegment) return false;
  *out = static_cast<cIRampSegment*>(this);
  AddRef();
  return true;
}

// The count starts at 0, so releasing an object that was never referenced deletes it, just as
// dropping the last reference does.
uint32 cRampSegment::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

float cRampSegment::GetValueAt(float t) {
  if (t <= 0.0f) return mfStart;
  // The division is reached only for 0 < t < mfDuration, so a segment of zero length never divides
  // by zero. For a ramp from 0 to 1 over 200, t = 50 gives 0.25.
  if (t < mfDuration) return mfStart + t * (mfEnd - mfStart) / mfDuration;
  return mfEnd;
}

float cRampSegment::Integrate(float t0, float t1) {
  // The upper bound is kept at 0 or more because std::clamp requires its bounds in order.
  t0 = std::clamp(t0, 0.0f, std::max(mfDuration, 0.0f));
  t1 = std::clamp(t1, 0.0f, std::max(mfDuration, 0.0f));
  if (!(t0 < t1)) return 0.0f;
  // Width times the ramp's value at the midpoint, which is exact for a straight line. From 0 to 1
  // over 200, the range 100 to 200 gives (0 + 300 / 200 / 2) * 100 = 75.
  return (mfStart + (t0 + t1) / mfDuration * (mfEnd - mfStart) / 2.0f) * (t1 - t0);
}

// Positions in and out are relative to the segment's start. If the segment cannot supply the whole
// amount, the result is its end and the rest is returned for the next segment; otherwise 0 is
// returned.
float cRampSegment::Solve(float t0, float amount, float* out) {
  if (t0 >= mfDuration) {
    *out = t0;
    return amount;
  }
  const float whole = Integrate(t0, mfDuration);
  if (whole <= amount) {
    *out = mfDuration;
    return amount - whole;
  }
  const float v = std::max(t0, 0.0f);
  if (std::fabs(mfStart - mfEnd) < 0.00001f) {
    // A flat ramp: the integral grows linearly.
    *out = v + 2.0f * amount / (mfStart + mfEnd);
    return 0.0f;
  }
  // The integral from v is a quadratic in the end point x:
  // a x^2 + start x - (amount + start v + a v^2) = 0. Solved in doubles,
  // and for a start value above 0 the root (r - start) / 2a is taken as
  // 2 c / (start + r): on a gentle slope r is start to within a float step,
  // and the difference would lose the answer (a small amount then fell to
  // the other root, far before the segment).
  const double start = mfStart;
  const double a = (double(mfEnd) - start) / double(mfDuration) / 2.0;
  // Adds the area from 0 to v to the amount, so the root is measured from the segment's start and
  // not from v.
  const double c = double(amount) + start * v + a * double(v) * v;
  double d = start * start + 4.0 * a * c;
  // Rounding can push this just below zero when the target lies at the turning point of the
  // quadratic, and the square root would then be NaN.
  if (d < 0.0) d = 0.0;
  const double r = std::sqrt(d);
  // For a ramp from 1 to 0 over 200 with v = 0 and amount = 75: a = -0.0025, d = 1 - 0.75 = 0.25,
  // r = 0.5, so x = 150 / 1.5 = 100.
  double x = start > 0.0 ? 2.0 * c / (start + r) : (r - start) / (2.0 * a);
  if (x < v) x = (-r - start) / (2.0 * a);
  *out = float(x);
  return 0.0f;
}

// ---------------------------------------------------------------- envelope

bool cBlendEnvelope::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDBlendEnvelope) return false;
  *out = static_cast<cIBlendEnvelope*>(this);
  AddRef();
  return true;
}

uint32 cBlendEnvelope::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cBlendEnvelope::~cBlendEnvelope() { RemoveAllSegments(); }

bool cBlendEnvelope::Read(cJQIStream& in) {
  uint32 tag = 0, version = 0;
  sint32 word = 0, count = 0;
  float offset = 0.0f;
  if (!in.ReadUInt32(tag) || !in.ReadUInt32(version) || !in.ReadInt32(word) || !in.ReadFloat32(offset) ||
      !in.ReadInt32(count) || in.HasError())
    return false;
  // Sixteen bytes a segment.
  if (count < 0 || uint64(count) * 16 > AnimStreamBytesLeft(in)) return false;
  // New segments gather here first, so a failure halfway leaves the current list, word and offset
  // as they were.
  std::vector<cIRampSegment*> read;
  bool ok = true;
  for (sint32 i = 0; i < count && ok; ++i) {
    sint32 kind = 0;
    float start = 0.0f, end = 0.0f, duration = 0.0f;
    ok = in.ReadInt32(kind) && in.ReadFloat32(start) && in.ReadFloat32(end) && in.ReadFloat32(duration) &&
         !in.HasError() && std::isfinite(duration);
    if (!ok) break;
    cIRampSegment* segment = CreateRampSegment();
    segment->SetKind(kind);
    segment->SetStartValue(start);
    segment->SetEndValue(end);
    segment->SetSegmentDuration(duration);
    read.push_back(segment);
  }
  if (!ok) {
    for (cIRampSegment* segment : read) segment->Release();
    return false;
  }
  // The old list must be released first, since assigning over raw pointers would drop them without
  // a Release. The new segments bring their creation reference along, so no AddRef is needed.
  RemoveAllSegments();
  mSegments = std::move(read);
  mnWord = word;
  mfOffset = offset;
  return true;
}

// The field order must stay in step with Read, and each segment must remain sixteen bytes for the
// size check there.
bool cBlendEnvelope::Write(cJQOStream& out) {
  bool ok = out.WriteUInt32(kClsidBlendEnvelope) && out.WriteUInt32(kBlendEnvelopeVersion) &&
            out.WriteInt32(mnWord) && out.WriteFloat32(mfOffset) && out.WriteInt32(sint32(mSegments.size()));
  for (cIRampSegment* segment : mSegments) {
    if (!ok) break;
    ok = out.WriteInt32(segment->GetKind()) && out.WriteFloat32(segment->GetStartValue()) &&
         out.WriteFloat32(segment->GetEndValue()) && out.WriteFloat32(segment->GetSegmentDuration());
  }
  return ok && !out.HasError();
}

bool cBlendEnvelope::Build(sint32 word, sint32 mode, float startValue, float sustainValue, float endValue,
                           float blendIn, float blendOut, float total, bool corners, float inTransition,
                           float outTransition, float inTransitionStart, float outTransitionEnd) {
  // Sustain length and offset by mode.
  float sustain = total;
  float offset = 0.0f;
  float subtracted = 0.0f;
  bool fits = true;
  // The mode decides where the blends lie relative to the total. With total 1000, blend in 200,
  // blend out 300 and no transitions: mode 0 keeps both inside (sustain 500, offset 0), mode 1
  // centres them on the ends (sustain 750, offset -100), and mode 2 puts them outside (sustain
  // 1000, offset -200).
  switch (mode) {
    case 0:
      subtracted = blendIn + blendOut + inTransition + outTransition;
      break;
    case 1:
      subtracted = (blendIn + blendOut) / 2.0f + inTransition + outTransition;
      offset = -blendIn / 2.0f;
      break;
    case 2:
      subtracted = inTransition + outTransition;
      offset = -blendIn;
      break;
    default:
      break;
  }
  if (mode >= 0 && mode <= 2) {
    // This is only a report to the caller: the old segments are replaced and new ones built
    // whether or not the timing fits.
    fits = !(total < subtracted);
    if (!((mode == 0 || mode == 1) && IsInfinite(total))) sustain = total - subtracted;
  }

  RemoveAllSegments();
  mnWord = word;
  mfOffset = offset;

  float cornerIn = 0.0f, cornerOut = 0.0f;
  // A corner is a ramp of at most 50 that replaces the jump between two flat stretches. A side
  // that has a transition gets none, and a corner is never longer than the sustain.
  if (corners) {
    if (inTransition == 0.0f) cornerIn = std::min(blendIn, 50.0f);
    if (outTransition == 0.0f) cornerOut = std::min(blendOut, 50.0f);
    if (sustain < cornerIn) cornerIn = sustain;
    if (sustain < cornerOut) cornerOut = sustain;
  }

  auto add = [this](sint32 kind, float start, float end, float duration) {
    cIRampSegment* segment = CreateRampSegment();
    segment->SetKind(kind);
    segment->SetStartValue(start);
    segment->SetEndValue(end);
    segment->SetSegmentDuration(duration);
    mSegments.push_back(segment);  // the creation's reference
  };
  // Each corner takes half its length from the blend and half from the sustain, leaving the sum
  // unchanged. Blends of 200 and 300 around a sustain of 500 become 175, 50, 450, 50 and 275,
  // still 1000. The blend duration queries add the halves back.
  add(kRampBlendIn, startValue, corners ? startValue : sustainValue, blendIn - cornerIn / 2.0f);
  if (inTransition > 0.0f)
    add(kRampInTransition, inTransitionStart, sustainValue, inTransition);
  else if (cornerIn > 0.0f)
    add(kRampCorner, startValue, sustainValue, cornerIn);
  add(kRampSustain, sustainValue, sustainValue, sustain - cornerIn / 2.0f - cornerOut / 2.0f);
  if (outTransition > 0.0f)
    add(kRampOutTransition, sustainValue, outTransitionEnd, outTransition);
  else if (cornerOut > 0.0f)
    add(kRampCorner, sustainValue, endValue, cornerOut);
  add(kRampBlendOut, corners ? endValue : sustainValue, endValue, blendOut - cornerOut / 2.0f);
  return fits;
}

void cBlendEnvelope::AddSegment(cIRampSegment* segment) {
  if (!segment) return;
  segment->AddRef();
  mSegments.push_back(segment);
}

// An index outside the list is clamped, so a negative one inserts at the front and one that is too
// large appends.
void cBlendEnvelope::InsertSegment(cIRampSegment* segment, sint32 index) {
  if (!segment) return;
  index = std::clamp<sint32>(index, 0, sint32(mSegments.size()));
  segment->AddRef();
  mSegments.insert(mSegments.begin() + index, segment);
}

void cBlendEnvelope::RemoveSegmentAt(sint32 index) {
  if (index < 0 || size_t(index) >= mSegments.size()) return;
  cIRampSegment* segment = mSegments[index];
  // The entry leaves the list before its reference is dropped, so the list never holds a pointer
  // to a deleted segment.
  mSegments.erase(mSegments.begin() + index);
  segment->Release();
}

void cBlendEnvelope::RemoveAllSegments() {
  while (!mSegments.empty()) RemoveSegmentAt(sint32(mSegments.size()) - 1);
}

sint32 cBlendEnvelope::FirstOfKind(sint32 kind) const {
  for (size_t i = 0; i < mSegments.size(); ++i)
    if (mSegments[i]->GetKind() == kind) return sint32(i);
  return -1;
}

float cBlendEnvelope::GetDuration() {
  float sum = 0.0f;
  for (cIRampSegment* segment : mSegments) {
    const float d = segment->GetSegmentDuration();
    if (IsInfinite(d)) return kFloatTimeInfinite;
    sum += d;
  }
  return sum;
}

float cBlendEnvelope::GetEndTime() {
  const float duration = GetDuration();
  // The offset is not added to an infinite duration, so callers can still compare the result with
  // kFloatTimeInfinite.
  return IsInfinite(duration) ? kFloatTimeInfinite : mfOffset + duration;
}

// Counts only if the blend in is the very first segment. Half of a following corner belongs to it:
// 175 + 50 / 2 gives back the 200 passed to Build.
float cBlendEnvelope::GetBlendInDuration() {
  if (mSegments.empty() || mSegments[0]->GetKind() != kRampBlendIn) return 0.0f;
  float d = mSegments[0]->GetSegmentDuration();
  if (mSegments.size() > 1 && mSegments[1]->GetKind() == kRampCorner) d += mSegments[1]->GetSegmentDuration() / 2.0f;
  return d;
}

// Without a blend out this is the end of the last segment. Half of a corner just before the blend
// out is taken off again: 175 + 50 + 450 + 50 - 25 = 700 with offset 0.
float cBlendEnvelope::GetBlendOutStartTime() {
  const sint32 first = FirstOfKind(kRampBlendOut);
  const size_t end = first < 0 ? mSegments.size() : size_t(first);
  float t = mfOffset;
  for (size_t i = 0; i < end; ++i) t += mSegments[i]->GetSegmentDuration();
  if (first > 0 && mSegments[first - 1]->GetKind() == kRampCorner) t -= mSegments[first - 1]->GetSegmentDuration() / 2.0f;
  return t;
}

float cBlendEnvelope::GetBlendOutDuration() {
  const sint32 first = FirstOfKind(kRampBlendOut);
  if (first < 0) return 0.0f;
  float d = mSegments[first]->GetSegmentDuration();
  if (first > 0 && mSegments[first - 1]->GetKind() == kRampCorner) d += mSegments[first - 1]->GetSegmentDuration() / 2.0f;
  return d;
}

float cBlendEnvelope::GetOutTransitionDuration() {
  const sint32 i = FirstOfKind(kRampOutTransition);
  return i < 0 ? 0.0f : mSegments[i]->GetSegmentDuration();
}

float cBlendEnvelope::GetInTransitionDuration() {
  const sint32 i = FirstOfKind(kRampInTransition);
  return i < 0 ? 0.0f : mSegments[i]->GetSegmentDuration();
}

// A result of 0 can mean either that there is no in transition or that it starts at 0.
float cBlendEnvelope::GetInTransitionStartValue() {
  const sint32 i = FirstOfKind(kRampInTransition);
  return i < 0 ? 0.0f : mSegments[i]->GetStartValue();
}

float cBlendEnvelope::GetValueAt(float t) {
  if (mSegments.empty()) return 0.0f;
  float c = t - mfOffset;
  size_t i = 0;
  // The last segment is never stepped over, so times past the end yield its end value. A time
  // exactly on a boundary belongs to the later segment, which also skips segments of zero length.
  while (i + 1 < mSegments.size()) {
    const float d = mSegments[i]->GetSegmentDuration();
    if (c < d) break;
    c -= d;
    ++i;
  }
  return mSegments[i]->GetValueAt(c);
}

float cBlendEnvelope::GetStartValue() { return mSegments.empty() ? 0.0f : mSegments.front()->GetStartValue(); }

// Looks only at the values next to the hold, leaving out corners, transitions and the outer ends
// of the blends. The result is never below 0.
float cBlendEnvelope::GetPeakValue() {
  float peak = 0.0f;
  for (cIRampSegment* segment : mSegments) {
    const sint32 kind = segment->GetKind();
    if (kind == kRampSustain || kind == kRampBlendOut) peak = std::max(peak, segment->GetStartValue());
    if (kind == kRampBlendIn || kind == kRampSustain) peak = std::max(peak, segment->GetEndValue());
  }
  return peak;
}

float cBlendEnvelope::GetEndValue() { return mSegments.empty() ? 0.0f : mSegments.back()->GetEndValue(); }

float cBlendEnvelope::Integrate(float t0, float t1) {
  if (t0 >= t1) return 0.0f;
  const float duration = std::max(GetDuration(), 0.0f);
  float a = std::clamp(t0 - mfOffset, 0.0f, duration);
  float b = std::clamp(t1 - mfOffset, 0.0f, duration);
  float sum = 0.0f;
  // Both limits are shifted into each segment's own time, and the segment clamps them. With ramps
  // 0-1 over 200, 1-1 over 500 and 1-0 over 300 at offset 0, the range 100 to 300 gives 75 + 100 =
  // 175; then b is -400 and the loop ends.
  for (size_t i = 0; i < mSegments.size() && b > 0.0f; ++i) {
    const float d = mSegments[i]->GetSegmentDuration();
    sum += mSegments[i]->Integrate(a, b);
    a -= d;
    b -= d;
  }
  // The sign is removed after summing, so negative and positive stretches cancel first.
  return std::fabs(sum);
}

bool cBlendEnvelope::Advance(float t, float amount, float* out) {
  float s = std::max(t - mfOffset, 0.0f);
  // With nothing to consume, or nothing left to consume it from, the time stays at t. That is a
  // success only when the amount was negligible.
  if (GetDuration() <= s || mSegments.empty() || !(amount > kAmountEpsilon)) {
    *out = t;
    return !(amount > kAmountEpsilon);
  }
  float at = mfOffset;
  size_t i = 0;
  while (i + 1 < mSegments.size()) {
    const float d = mSegments[i]->GetSegmentDuration();
    // Unlike in GetValueAt, a time on a boundary stays with the earlier segment. Solve then hands
    // back the full amount and the loop below moves on.
    if (!(d < s)) break;
    s -= d;
    at += d;
    ++i;
  }
  float remaining = amount;
  for (; remaining > kAmountEpsilon && i < mSegments.size(); ++i) {
    float x = 0.0f;
    // In the envelope described at Integrate, t = 100 and amount 175: the first ramp supplies 75
    // and ends at 200, the second needs 100 more, so the result is 300.
    remaining = mSegments[i]->Solve(s, remaining, &x);
    at += x;
    // Later segments are entered at their start; only the first can begin partway in.
    s = 0.0f;
  }
  *out = at;
  // If the envelope ends before the amount is used up, the output is its end time and the result
  // is false.
  return remaining > -0.01f && remaining < 0.01f;
}

cIRampSegment* cBlendEnvelope::FindSegmentByKind(sint32 kind) {
  const sint32 i = FirstOfKind(kind);
  return i < 0 ? nullptr : mSegments[i];
}

// The pointer is not counted for the caller, who must AddRef it to keep it beyond its removal from
// the list.
cIRampSegment* cBlendEnvelope::GetSegment(sint32 index) {
  return index >= 0 && size_t(index) < mSegments.size() ? mSegments[index] : nullptr;
}

// The time is relative to the start of the segment at firstIndex, not to the envelope. With
// durations 200, 500 and 300, time 600 from index 1 leaves 100 after the second segment and yields
// 2.
sint32 cBlendEnvelope::SegmentIndexAt(float relativeTime, sint32 firstIndex) {
  if (mSegments.empty()) return -1;
  sint32 i = std::max<sint32>(firstIndex, 0);
  const sint32 last = sint32(mSegments.size()) - 1;
  for (; i < last; ++i) {
    const float d = mSegments[i]->GetSegmentDuration();
    if (relativeTime < d) return i;
    relativeTime -= d;
  }
  return last;
}

sint32 cBlendEnvelope::IndexOfSegment(cIRampSegment* segment) {
  for (size_t i = 0; i < mSegments.size(); ++i)
    if (mSegments[i] == segment) return sint32(i);
  return -1;
}

// ---------------------------------------------------------------- creation

cIJQUnknown* NewRampSegment() { return static_cast<cIRampSegment*>(new cRampSegment()); }
// The object comes back with a count of 0, unlike the Create functions below, which hand over one
// reference.
cIJQUnknown* NewBlendEnvelope() { return static_cast<cIBlendEnvelope*>(new cBlendEnvelope()); }

// Read and Build use the result without a null check, so a failed creation through COM must end in
// the direct path below.
cIRampSegment* CreateRampSegment() {
  cIRampSegment* segment = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidRampSegment, kIIDRampSegment, reinterpret_cast<void**>(&segment)) && segment)
      return segment;
  segment = new cRampSegment();
  // The count starts at 0, so this supplies the single reference that the caller owns on either
  // path.
  segment->AddRef();
  return segment;
}

cIBlendEnvelope* CreateBlendEnvelope() {
  cIBlendEnvelope* envelope = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidBlendEnvelope, kIIDBlendEnvelope, reinterpret_cast<void**>(&envelope)) && envelope)
      return envelope;
  envelope = new cBlendEnvelope();
  envelope->AddRef();
  return envelope;
}
