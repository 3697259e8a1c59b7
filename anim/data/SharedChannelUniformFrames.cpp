/*
 * Samples a value stored at a fixed frame rate by blending neighbouring frames, and stores the
 * settings from which a hair bone's controller works. The frame list holds one reference per
 * non-null entry, taken in AddFrame and given back on removal, reload or destruction. A frame has
 * no time of its own: its index fixes it, so removing one moves the later ones earlier. Both Read
 * methods parse into locals and change the channel only after the last check has passed. Each
 * Write must put out its fields in the order in which the matching Read takes them.
 */
#include "anim/data/SharedChannelUniformFrames.h"

#include <algorithm>
#include <cmath>

#include "framework/core/JQCOM.h"

cIJQUnknown* NewSharedChannelUniformFrames() {
  return static_cast<cIJQPersistObject*>(new cSharedChannelUniformFrames());
}
cIJQUnknown* NewSharedChannelFunctionHair() {
  return static_cast<cIJQPersistObject*>(new cSharedChannelFunctionHair());
}

// ---------------------------------------------------------------- uniform frames

cSharedChannelUniformFrames::~cSharedChannelUniformFrames() {
  for (cChannelData* f : mFrames)
    if (f) f->Release();
}

void cSharedChannelUniformFrames::AddFrame(cChannelData* frame) {
  // A null frame is stored too: it takes up a slot and counts towards the duration, so the loops
  // over the list test for it.
  if (frame) frame->AddRef();
  mFrames.push_back(frame);
}

void cSharedChannelUniformFrames::RemoveFrame(uint32 index) {
  if (index >= mFrames.size()) return;
  cChannelData* f = mFrames[index];
  // The entry leaves the list before its reference is dropped, because Release may destroy the
  // frame.
  mFrames.erase(mFrames.begin() + index);
  if (f) f->Release();
}

// Compares pointers, not values, so an equal frame held in another object is not found. A start
// past the end gives -1.
sint32 cSharedChannelUniformFrames::FindFrame(const cChannelData* frame, uint32 start) const {
  for (size_t i = start; i < mFrames.size(); ++i)
    if (mFrames[i] == frame) return sint32(i);
  return -1;
}

float32 cSharedChannelUniformFrames::GetDuration() const {
  // The frames mark the ends of the intervals: 31 frames at 30 per second last 30 intervals, about
  // 1000 ms. The size test also keeps the unsigned subtraction from wrapping on an empty list.
  return mFrames.size() < 2 ? 0.0f : float32(mFrames.size() - 1) * kMillisecondsPerFrame;
}

bool cSharedChannelUniformFrames::Evaluate(float32 time, sint32*, cChannelData* value) {
  if (!value || !value->GetType() || !mpType) return false;
  cIChannelType* vt = value->GetType();
  // A value of another type will do when it has as many components and the same operations object,
  // since the blend below goes through those operations.
  if (vt != mpType &&
      (vt->GetComponentCount() != mpType->GetComponentCount() || vt->GetValueOps() != mpType->GetValueOps()))
    return false;
  if (mFrames.empty()) return false;
  auto copy = [&](cChannelData* f) {
    value->CopyFrom(f->GetData());
    value->SetFlag(f->GetFlag());
    return true;
  };
  if (time < 0.0f) return mFrames[0] ? copy(mFrames[0]) : false;
  const float32 frames = time * kFramesPerMillisecond;
  // Times past the last frame (any size) give the last frame.
  const size_t count = mFrames.size();
  // Written as a negated test so that a NaN time also ends here instead of reaching the integer
  // conversion. With a single frame, count - 1 is 0 and times from 0 on end here too. Past this
  // line c + 1 is a valid index.
  if (!(frames < float32(count - 1))) return mFrames.back() ? copy(mFrames.back()) : false;
  const size_t c = size_t(frames);
  // A null frame (only AddFrame with null makes one) has no value to give.
  if (!mFrames[c] || !mFrames[c + 1]) return false;
  // The share of the earlier frame is the time left until the later one, in frames. At 40 ms,
  // frames is 1.2 and c is 1, so w is (66.67 - 40) / 33.33 = 0.8, and frame 2 gets the other 0.2.
  const float32 w = (float32(c + 1) * kMillisecondsPerFrame - time) * kFramesPerMillisecond;
  mpType->GetValueOps()->Interpolate(value, mFrames[c], w, mFrames[c + 1], 1.0f - w, false);
  return true;
}

// Resets the frames that lie between the two times but leaves them in the list, so the duration
// stays. A frame exactly on a border is spared, except the first frame on t0 and the last frame on
// t1. From 40 to 120 ms, h goes from 1 to 2 and l stays 3, so frames 2 and 3 are reset.
void cSharedChannelUniformFrames::ClearRange(float32 t0, float32 t1, float32, bool skipEmpty) {
  if (!mpType || !mpType->GetValueOps() || t0 > t1 || (skipEmpty && t0 == t1)) return;
  const sint64 count = sint64(mFrames.size());
  // Frame numbers of times beyond any frame list are held in 64 bits.
  const float32 f0 = std::clamp(t0 * kFramesPerMillisecond, -1.0e12f, 1.0e12f);
  const float32 f1 = std::clamp(t1 * kFramesPerMillisecond, -1.0e12f, 1.0e12f);
  sint64 h = sint64(f0);
  const float32 ht = float32(h) * kMillisecondsPerFrame;
  if (ht < t0 || (ht == t0 && h > 0)) ++h;
  sint64 l = sint64(f1);
  const float32 lt = float32(l) * kMillisecondsPerFrame;
  // Conversion to an integer cuts towards zero, so a negative t1 such as -10 ms first gives frame
  // 0; this step makes it -1 and the range comes out empty.
  if (t1 < lt || (t1 == lt && l < count - 1)) --l;
  if (l < h || h >= count || l < 0) return;
  cIChannelValueOps* ops = mpType->GetValueOps();
  // The frame objects are changed in place, so whoever else holds one of them sees the reset
  // value.
  for (sint64 i = std::max<sint64>(h, 0); i <= std::min(l, count - 1); ++i)
    if (mFrames[size_t(i)]) ops->SetIdentity(mFrames[size_t(i)]);
}

// Compares each frame with the first one by exact float equality, with no tolerance. An empty
// list, a missing type or a null first frame leaves the flag set.
bool cSharedChannelUniformFrames::UpdateConstantFlag(bool) {
  bool constant = true;
  if (!mFrames.empty() && mFrames[0] && mpType) {
    const uint32 n = mpType->GetComponentCount();
    const float32* first = mFrames[0]->GetData();
    for (cChannelData* f : mFrames) {
      // This test comes before the component loop, which would otherwise read past the data of a
      // shorter frame. The first frame goes through it as well before its data is read.
      if (!f || f->GetComponentCount() < n) {
        constant = false;
        break;
      }
      for (uint32 i = 0; i < n && constant; ++i) constant = f->GetData()[i] == first[i];
    }
  }
  SetConstant(constant ? 1 : 0);
  return constant;
}

void cSharedChannelUniformFrames::CollapseConstant() {
  // Removal runs from the back, so the first frame is the one kept. The duration drops to 0 and
  // Evaluate then gives that frame at whatever time it is asked for.
  if (!UpdateConstantFlag(false)) return;
  while (mFrames.size() > 1) RemoveFrame(uint32(mFrames.size() - 1));
}

bool cSharedChannelUniformFrames::Read(cAnimReader& in) {
  cClassDescriptor d;
  sBaseFields base;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in, base)) return false;
  const uint32 n = base.type ? base.type->GetComponentCount() : 0;
  // Frames need the type's floats each; without a type there are none.
  if (!in.ReadCount(count, n ? n * 4 : 1)) return false;
  if (count && !base.type) return false;
  std::vector<cJQRefPtr<cChannelData>> frames;
  if (count) {
    // One flag stands for the whole list and is present only when there are frames, just as Write
    // leaves it out for a count of 0.
    uint32 flag = 0;
    if (!in.ReadUint32(flag)) return false;
    for (uint32 i = 0; i < count; ++i) {
      void* face = nullptr;
      cJQRefPtr<cChannelData> frame;
      cIJQCOM* com = JQCOMInstance();
      if (com && com->CreateObject(kClsidChannelData, kIIDChannelData, &face) && face)
        frame.Attach(AnimFace<cChannelData>(face));
      else
        frame = AnimFace<cChannelData>(NewChannelData());
      frame->SetType(base.type);
      frame->SetFlag(flag != 0);
      for (uint32 c = 0; c < n; ++c) {
        float32 v = 0.0f;
        if (!in.ReadFloat(v) || !std::isfinite(v)) return false;
        frame->SetComponent(v, c);
      }
      frames.push_back(frame);
    }
  }
  // Nothing can fail from here on, so the old state may be replaced.
  ApplyBase(base);
  for (cChannelData* f : mFrames)
    if (f) f->Release();
  mFrames.clear();
  // AddFrame takes the list's own references; those in the local vector end with the method.
  for (auto& f : frames) AddFrame(f.get());
  return true;
}

bool cSharedChannelUniformFrames::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteBase(out)) return false;
  const uint32 n = mpType ? mpType->GetComponentCount() : 0;
  // Frames only go with a type, and a null frame has nothing to store.
  uint32 count = n ? uint32(mFrames.size()) : 0;
  for (cChannelData* f : mFrames)
    if (!f || f->GetComponentCount() < n) count = 0;
  if (!out.WriteUint32(count)) return false;
  if (!count) return true;
  // Only the first frame's flag is kept, and Read gives it to the whole list, so flags that differ
  // between frames do not survive a save.
  if (!out.WriteUint32(mFrames[0]->GetFlag() ? 1 : 0)) return false;
  for (cChannelData* f : mFrames)
    for (uint32 c = 0; c < n; ++c)
      if (!out.WriteFloat(f->GetData()[c])) return false;
  return true;
}

// ---------------------------------------------------------------- hair function

// The rest rotation a stored axis (x, y, z, normalised here; a zero axis is
// no rotation) and angle in radians give. The axis length must be finite.
cQuaternion cSharedChannelFunctionHair::RestRotationFromStored(const float32 axisAngle[4]) {
  const float32 x = axisAngle[0], y = axisAngle[1], z = axisAngle[2];
  const float32 length = std::sqrt(x * x + y * y + z * z);
  // The negated test catches a NaN length as well as zero, so the division below has a usable
  // divisor. An axis of (0, 0, 2) becomes (0, 0, 1).
  if (!(length > 0.0f)) return cQuaternion::Identity();
  return cQuaternion::FromAxisAngle({x / length, y / length, z / length}, axisAngle[3]);
}

bool cSharedChannelFunctionHair::Read(cAnimReader& in) {
  cClassDescriptor d;
  sBaseFields base;
  sint32 kind = 0;
  float32 f[23];
  bool wind = false, frozen = false;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in, base) || !in.ReadInt32(kind)) return false;
  for (float32& v : f)
    if (!in.ReadFloat(v) || !std::isfinite(v)) return false;
  // Data of version 1 has no frozen setting, so reading it there would eat into what follows; the
  // setting stays false.
  if (!in.ReadBool(wind) || (d.mnVersion > 1 && !in.ReadBool(frozen))) return false;
  // The rest rotation's axis and angle, kept as read for writing; an axis
  // too long to normalise fails the read.
  const float32 stored[4] = {f[4], f[5], f[6], f[7]};
  // Finite components are not enough: a component of 1e20 squares to more than a float holds and
  // makes the length infinite.
  if (!std::isfinite(std::sqrt(f[4] * f[4] + f[5] * f[5] + f[6] * f[6]))) return false;
  ApplyBase(base);
  mnHairKind = kind;
  mfMass = f[0];
  mRest = cRigidTransform({f[1], f[2], f[3]}, RestRotationFromStored(stored));
  // Write compares the rest rotation with what these four numbers give, so they must be stored
  // together with the rotation made from them above.
  std::copy(stored, stored + 4, mStoredRotation);
  mLower = {f[8], f[9], f[10]};
  mUpper = {f[11], f[12], f[13]};
  mMassPointOffset = {f[14], f[15], f[16]};
  mSpring = {f[17], f[18], f[19]};
  mDamping = {f[20], f[21], f[22]};
  mbWind = wind ? 1 : 0;
  mbFrozen = frozen ? 1 : 0;
  return true;
}

bool cSharedChannelFunctionHair::Write(cAnimWriter& out) {
  // The rest rotation as the axis and angle the reader takes: those it was
  // read with while they still give it (turning the quaternion back into an
  // axis and angle is not exact in floats, and would move the rotation a
  // little on every save), else worked out from the quaternion.
  const cQuaternion& q = mRest.mqRotation;
  float32 axis[3] = {0.0f, 0.0f, 0.0f}, angle = 0.0f;
  // SetRestTransform leaves the stored numbers alone, so this exact comparison is what notices
  // that they no longer apply.
  if (RestRotationFromStored(mStoredRotation) == q) {
    axis[0] = mStoredRotation[0], axis[1] = mStoredRotation[1], axis[2] = mStoredRotation[2];
    angle = mStoredRotation[3];
  } else {
    const float32 w = std::clamp(q.w, -1.0f, 1.0f);
    const float32 s = std::sqrt(std::max(0.0f, q.x * q.x + q.y * q.y + q.z * q.z));
    if (s > 0.0f) {
      axis[0] = q.x / s, axis[1] = q.y / s, axis[2] = q.z / s;
      // Half the angle has s as its sine and w as its cosine. For a quarter turn about z both are
      // 0.7071, so atan2 gives 0.7854 and the angle is 1.5708. With s at 0 the axis stays zero,
      // which Read takes as no rotation.
      angle = 2.0f * std::atan2(s, w);
    }
  }
  // The order is the one Read indexes as f[0] to f[22]; a change here needs the same change there
  // and a new version.
  const float32 f[23] = {mfMass,  mRest.mvTranslation.x, mRest.mvTranslation.y, mRest.mvTranslation.z,
                         axis[0], axis[1],
                         axis[2], angle,
                         mLower.x, mLower.y, mLower.z, mUpper.x, mUpper.y, mUpper.z,
                         mMassPointOffset.x, mMassPointOffset.y, mMassPointOffset.z,
                         mSpring.x, mSpring.y, mSpring.z, mDamping.x, mDamping.y, mDamping.z};
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteBase(out) || !out.WriteInt32(mnHairKind)) return false;
  for (float32 v : f)
    if (!out.WriteFloat(v)) return false;
  return out.WriteBool(mbWind != 0) && out.WriteBool(mbFrozen != 0);
}
