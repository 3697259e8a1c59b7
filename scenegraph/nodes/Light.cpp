/*
 * Implements ambient, directional, point and spot lights over two shared layers: cLightT handles
 * interface lookup, cloning and the persist entry points, and cStandardLightBase holds colour,
 * scales and group name. Changing a colour, scale, falloff or cone angle, or reading a light from
 * a stream, ends in the class's own UpdateDerived. That recomputes what the class derives, such as
 * intensity, range and bounding volume, and only then sends events, so listeners see finished
 * values. The intensity and parameter queries use those stored results. Tuning values come from
 * one property source shared by the lights.
 */
#include "scenegraph/nodes/Light.h"

#include <cmath>
#include <cstring>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGProgramProperties.h"

namespace {

// No reference is added to this map, so whoever provides it must keep it alive until another map
// or null is provided.
cIJQPropertyMapString* gpProperties = nullptr;

bool IsResourcePartId(uint32 iid) {
  return iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef ||
         iid == kIIDJQPersistResource;
}

// Copies the property into `value`; false when there is none.
bool CopyProperty(const char* name, AnyValue& value) {
  // A provided map replaces the program's properties altogether: a name missing from it leads to
  // the caller's fallback, not on to SGCopyProgramProperty.
  if (gpProperties) return gpProperties->CopyValue(name, value);
  return SGCopyProgramProperty(name, value);
}

constexpr cAttributeInfo kBoundsUpdatedInfo{kMsgBoundsUpdated, "BoundsUpdated", 1, kTypeIdAttributeValueNone, 2, 0};
constexpr cAttributeInfo kLightChangedInfo{kMsgLightDependentAttributesChanged, "LightDependentAttributesChanged", 1,
                                           kTypeIdAttributeValueNone, 2, 0};

// Signed-magnitude order of a float's bits.
sint64 Ordered(float f) {
  // Read as integers, the bits of positive floats rise with the value but those of negative floats
  // do not, so negatives are mirrored below zero. Neighbouring floats then differ by 1, and -0.0
  // and +0.0 both give 0. The result is 64 bits wide so that differences cannot overflow.
  sint32 bits;
  std::memcpy(&bits, &f, 4);
  return bits >= 0 ? sint64(bits) : -sint64(bits & 0x7FFFFFFF);
}

}  // namespace

const char* cILight::GetLightTypeName(uint32 type) {
  const char* name = ::GetLightTypeName(type);
  return name && *name ? name : "UNKNOWN";
}

float SGLightsPropertyFloat(const char* name, float fallback) {
  AnyFloat32 value(fallback);
  return CopyProperty(name, value) ? value.Get() : fallback;
}

uint32 SGLightsPropertyUint32(const char* name, uint32 fallback) {
  AnyUint32 value(fallback);
  return CopyProperty(name, value) ? value.Get() : fallback;
}

bool SGLightsPropertySwitch(const char* name, bool fallback) {
  AnyBoolean flag(fallback);
  if (CopyProperty(name, flag)) return flag.Get();
  // With no boolean to copy, the same name is tried as a number, where 0 is off and anything else
  // on. The fallback travels through as 1 or 0 and comes back unchanged when that fails too.
  return SGLightsPropertyUint32(name, fallback ? 1 : 0) != 0;
}

void SGLightsProvideProperties(cIJQPropertyMapString* properties) { gpProperties = properties; }

float LightRadianceRangeCutoff() {
  const float cutoff = SGLightsPropertyFloat("lightRadianceRangeCutoff", 0.5f);
  // 0, negative, infinite or NaN would give an infinite or NaN range.
  return std::isfinite(cutoff) && cutoff > 0.0f ? cutoff : 0.5f;
}

// Solves brightness / (1 + falloffRate * d * d) = cutoff for the distance d, brightness being the
// length of the scaled colour. Colour (3, 4, 0) with scale 1, cutoff 0.5 and falloff 1 gives r =
// 10, t = 9 and a range of 3.
float DeriveLightRange(const cVector3& color, float diffuseScale, float falloffRate, float cutoff) {
  if (!(std::isfinite(cutoff) && cutoff > 0.0f)) cutoff = 0.5f;
  const float r = (color * diffuseScale).Length() / cutoff;
  // At r = 1 or less the light does not exceed the cutoff even at its own position, so it reaches
  // nowhere.
  if (r <= 1.0f) return 0.0f;
  // Without falloff the light never dims to the cutoff, so a fixed reach is used. This also keeps
  // a zero out of the division below.
  if (falloffRate <= 0.0f) return 10000.0f;
  const float t = (r - 1.0f) / falloffRate;
  // The comparison is false for NaN as well, which turns a NaN colour or falloff into range 0.
  return t > 0.0f ? std::sqrt(t) : 0.0f;
}

// ---------------------------------------------------------------- cLightT

bool cLightT::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDLight || iid == kIIDReferentNode) {
    *out = static_cast<cILight*>(this);
    AddRef();
    return true;
  }
  if (IsResourcePartId(iid)) return mResource.cSGResource::QueryInterface(iid, out);
  if (cReferentNode::QueryInterface(iid, out)) return true;
  // The qualified call skips cResourcePart's override. That override sends ids outside the
  // resource set back to the light, so a virtual call here would bounce an unknown id between the
  // two without end.
  return mResource.cSGResource::QueryInterface(iid, out);
}

bool cLightT::IsA(uint32 iid) { return iid == kIIDLight || cReferentNode::IsA(iid); }

const cAttributeInfoTable& cLightT::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(SGObjectGraphInfoTable(), {kBoundsUpdatedInfo});
  return table;
}

bool cLightT::Clone(uint32, uint32 iid, void** out, cCloneContext*) {
  if (!out) return false;
  *out = nullptr;
  cLightT* copy = NewLight();
  // This temporary reference keeps the copy alive while it is filled and queried. After the
  // Release below, the caller's reference from QueryInterface is what remains; if the id was
  // refused, nothing holds the copy any more.
  copy->AddRef();
  CopyObjectGraphInto(copy);
  CopyFieldsInto(copy);
  const bool ok = copy->QueryInterface(iid, out);
  copy->Release();
  return ok;
}

bool cLightT::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // Both checks are needed: Read reports a step that returned false, and Failed reports an error
  // the serializer itself has recorded.
  return Read(in, reader) && !in.Failed();
}

bool cLightT::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out, writer) && !out.Failed();
}

void cLightT::GetColor(const cRenderPart*, float out[3]) const { out[0] = out[1] = out[2] = 0.0f; }

void cLightT::GetDirection(const cRenderPart*, float out[3]) const {
  out[0] = out[1] = 0.0f;
  out[2] = 1.0f;
}

void cLightT::GetPosition(const cRenderPart*, float out[3]) const { out[0] = out[1] = out[2] = 0.0f; }

bool cLightT::WriteLightT(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor({"cLightT", 0, 1}) && mResource.WriteResourceBlock(out) &&
         WriteReferent(out, writer);
}

bool cLightT::ReadLightT(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && mResource.ReadResourceBlock(in) && ReadReferent(in, reader);
}

bool cLightT::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  // Anything that is not a resource id belongs to the light, so a caller holding only the resource
  // part can still reach the light's interfaces.
  return mLight.QueryInterface(iid, out);
}

// ---------------------------------------------------------------- standard base

bool cStandardLightBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDStandardLight) {
    *out = static_cast<cILight*>(this);
    AddRef();
    return true;
  }
  return cLightT::QueryInterface(iid, out);
}

bool cStandardLightBase::IsA(uint32 iid) { return iid == kIIDStandardLight || cLightT::IsA(iid); }

const cAttributeInfoTable& cStandardLightBase::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(SGObjectGraphInfoTable(), {kBoundsUpdatedInfo, kLightChangedInfo});
  return table;
}

// Treats values within about 32 representable floats of each other as equal, so rounding noise in
// a colour causes no update. The window is lopsided: a new value 32 steps above the old gives d =
// -32 and counts as equal, while one 32 steps below gives d = 32 and counts as changed.
bool cStandardLightBase::ColorComponentsEqual(float oldValue, float newValue) {
  const sint64 d = Ordered(oldValue) - Ordered(newValue);
  return d >= -32 && d <= 31;
}

void cStandardLightBase::SetGroupName(const char* text) {
  // Assigning a new handle gives the old name's reference back.
  if (text && *text)
    mGroupName = cNameHandle(text, false);
  else
    mGroupName.Release();
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

void cStandardLightBase::SetColor(const cVector3& color) {
  // The colour is skipped only if all three components match; one that differs stores the whole
  // new vector.
  if (ColorComponentsEqual(mColor.x, color.x) && ColorComponentsEqual(mColor.y, color.y) &&
      ColorComponentsEqual(mColor.z, color.z))
    return;
  mColor = color;
  UpdateDerived();
}

namespace {
// Exact comparison: NaN never equals, so it is always stored.
bool SetExact(float& field, float v) {
  if (field == v) return false;
  field = v;
  return true;
}
}  // namespace

void cStandardLightBase::SetDiffuseScale(float v) {
  if (SetExact(mfDiffuseScale, v)) UpdateDerived();
}

void cStandardLightBase::SetRelSpecularScale(float v) {
  if (SetExact(mfRelSpecularScale, v)) UpdateDerived();
}

void cStandardLightBase::GetColor(const cRenderPart*, float out[3]) const {
  const cVector3 c = mColor * mfDiffuseScale;
  out[0] = c.x;
  out[1] = c.y;
  out[2] = c.z;
}

void cStandardLightBase::GetLightParameters(cLightParameters& out, void*) const {
  // Resets the whole record, so derived classes must call this base version before filling their
  // own slots from index 3 on.
  out = cLightParameters{};
  const cVector3 c = mColor * mfDiffuseScale;
  out.values[0] = c.x;
  out.values[1] = c.y;
  out.values[2] = c.z;
}

void cStandardLightBase::CopyFieldsInto(cLightT* target) const {
  // The cast is unchecked: `target` must be of the same class as this light, which is why Clone
  // obtains it from NewLight. Fields are copied directly, without UpdateDerived or events.
  auto* copy = static_cast<cStandardLightBase*>(target);
  copy->mGroupName = mGroupName;
  copy->mfDiffuseScale = mfDiffuseScale;
  copy->mfRelSpecularScale = mfRelSpecularScale;
  copy->mColor = mColor;
  copy->mfIntensity = mfIntensity;
}

bool cStandardLightBase::WriteStandardBase(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  const char* group = GetGroupName();
  // The resource block goes out twice, once here and once inside WriteLightT. ReadStandardBase
  // consumes both in the same order, so the two methods must change together.
  return out.WriteClassDescriptor({"cStandardLightBase", 0, 11}) && mResource.WriteResourceBlock(out) &&
         WriteLightT(out, writer) && out.WriteCString(group ? group : "") && out.WriteFloat(mfDiffuseScale) &&
         out.WriteFloat(mfRelSpecularScale) && out.WriteFloat(mColor.x) && out.WriteFloat(mColor.y) &&
         out.WriteFloat(mColor.z);
}

// Group name, scales and colour are parsed into `out` rather than into the light, so a stream that
// ends early leaves those fields as they were. ApplyStandardBase stores them once the class's
// whole record has been read.
bool cStandardLightBase::ReadStandardBase(cISGResourceReader& in, cIJQPersistReader* reader, sBaseFields& out) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && mResource.ReadResourceBlock(in) && ReadLightT(in, reader) &&
         in.ReadString(out.group) && in.ReadFloat(out.diffuse) && in.ReadFloat(out.specular) &&
         in.ReadFloat(out.color.x) && in.ReadFloat(out.color.y) && in.ReadFloat(out.color.z);
}

void cStandardLightBase::ApplyStandardBase(const sBaseFields& fields) {
  // Set without events; the update announces the change.
  if (fields.group.empty())
    mGroupName.Release();
  else
    mGroupName = cNameHandle(fields.group.c_str(), false);
  mfDiffuseScale = fields.diffuse;
  mfRelSpecularScale = fields.specular;
  mColor = fields.color;
  // This is the derived class's version, so it runs with whatever falloff or cone values the light
  // holds at that moment.
  UpdateDerived();
}

// ---------------------------------------------------------------- ambient, directional

void cAmbientLight::UpdateDerived() {
  mfIntensity = ColorLength() * mfDiffuseScale;
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

void cAmbientLight::GetLightParameters(cLightParameters& out, void* context) const {
  cStandardLightBase::GetLightParameters(out, context);
}

bool cAmbientLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteStandardBase(out, writer);
}

bool cAmbientLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  sBaseFields base;
  if (!in.ReadClassDescriptor(d) || !ReadStandardBase(in, reader, base)) return false;
  ApplyStandardBase(base);
  return true;
}

void cDirectionalLight::UpdateDerived() {
  // A ColorLength() of 2 with diffuse scale 3 gives 1.5 here, against 6 for an ambient light,
  // which has no quarter factor.
  mfIntensity = ColorLength() * mfDiffuseScale * 0.25f;
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

void cDirectionalLight::GetLightParameters(cLightParameters& out, void* context) const {
  cStandardLightBase::GetLightParameters(out, context);
  out.values[3] = mfRelSpecularScale;
}

bool cDirectionalLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteStandardBase(out, writer);
}

bool cDirectionalLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  sBaseFields base;
  if (!in.ReadClassDescriptor(d) || !ReadStandardBase(in, reader, base)) return false;
  ApplyStandardBase(base);
  return true;
}

// ---------------------------------------------------------------- point

cPointLight::cPointLight() { mSphere.AddRef(); }

void cPointLight::UpdateDerived() {
  // The range must be derived before the sphere takes it as its radius, and both must be in place
  // before the bounds event goes out.
  mfRange = DeriveLightRange(mColor, mfDiffuseScale, mfFalloffRate, LightRadianceRangeCutoff());
  mfIntensity = ColorLength() * mfDiffuseScale * 0.25f;
  mSphere.Record().mfRadius = mfRange;
  SendEvent(kMsgBoundsUpdated, 0, nullptr);
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

void cPointLight::SetFalloffRate(float v) {
  if (SetExact(mfFalloffRate, v)) UpdateDerived();
}

// Overrides the derived range only until the next UpdateDerived, for example from SetColor or
// SetFalloffRate, which computes it afresh. Intensity does not depend on range and is left alone.
void cPointLight::SetRange(float r) {
  if (mfRange == r) return;
  mfRange = r;
  mSphere.Record().mfRadius = r;
  SendEvent(kMsgBoundsUpdated, 0, nullptr);
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

// `p` is in light space, with the light at the origin. With intensity 8, falloff 1 and range 3, a
// point at distance 1 gets 8 / 2 = 4, and one at exactly 3 gets 0. A range of 0 lights nothing,
// not even the origin.
float cPointLight::GetIntensityAt(const cVector3& p) {
  const float d2 = p.SquaredLength();
  return d2 < mfRange * mfRange ? mfIntensity / (d2 * mfFalloffRate + 1.0f) : 0.0f;
}

namespace {
// The largest answer of the light at the box's corners (and its centre)
// carried into light space; asked through the interface.
float MaxAtSamples(cILight* light, const cBoundingBox& box, const cTransform& toLight, bool centre) {
  float best = 0.0f;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of `i` choose max or min for x, y and z, so 5 is the corner with max x, min
    // y and max z.
    const cVector3 corner{(i & 1) ? box.mvMax.x : box.mvMin.x, (i & 2) ? box.mvMax.y : box.mvMin.y,
                          (i & 4) ? box.mvMax.z : box.mvMin.z};
    const float v = light->GetIntensityAt(toLight.TransformPoint(corner));
    if (v > best) best = v;
  }
  if (centre) {
    // A narrow cone can pass between the corners and miss all eight, so the spot light asks for
    // the centre too.
    const float v = light->GetIntensityAt(toLight.TransformPoint((box.mvMin + box.mvMax) * 0.5f));
    if (v > best) best = v;
  }
  return best;
}
}  // namespace

float cPointLight::GetMaxIntensity(const cBoundingBox& box, const cTransform& toLight) {
  return MaxAtSamples(this, box, toLight, false);
}

void cPointLight::GetLightParameters(cLightParameters& out, void* context) const {
  cStandardLightBase::GetLightParameters(out, context);
  out.values[3] = mfRelSpecularScale;
  out.values[4] = mfFalloffRate;
  out.values[5] = mfRange;
}

void cPointLight::CopyFieldsInto(cLightT* target) const {
  cStandardLightBase::CopyFieldsInto(target);
  auto* copy = static_cast<cPointLight*>(target);
  copy->mfFalloffRate = mfFalloffRate;
  // Range and sphere are copied as they stand, not derived again, so a range set through SetRange
  // carries over to a clone.
  copy->mfRange = mfRange;
  copy->mSphere.Record() = mSphere.AlignedRecord();
}

bool cPointLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteStandardBase(out, writer) &&
         out.WriteFloat(mfFalloffRate) && out.WriteFloat(mfRange);
}

bool cPointLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  sBaseFields base;
  float falloff = 0, range = 0;
  if (!in.ReadClassDescriptor(d) || !ReadStandardBase(in, reader, base) || !in.ReadFloat(falloff) ||
      !in.ReadFloat(range))
    return false;
  // The base's update runs first, then the class's own fields are derived
  // again (a stored range never survives).
  ApplyStandardBase(base);
  mfFalloffRate = falloff;
  mfRange = range;
  UpdateDerived();
  return true;
}

// ---------------------------------------------------------------- spot

cSpotLight::cSpotLight() { mCone.AddRef(); }

// Fits the bounding cone to the light: apex at the origin, opening down -z, with its centre
// halfway along the range. With range 10 and angles adding up to 90 degrees, the half angle has
// tangent 1, giving radius 10, half height 5 and centre z = -5.
void cSpotLight::PlaceCone() {
  cAlignedCone& cone = mCone.Record();
  cone.mfHalfHeight = mfRange * 0.5f;
  cone.mfRadius = std::tan((mfConeAngle + mfConePenumbra) * 0.5f) * mfRange;
  cone.mvCenter = {0.0f, 0.0f, -mfRange * 0.5f};
}

void cSpotLight::UpdateDerived() {
  // The corrected angles are written back to the fields, so parameters and stored data show them
  // too. It has to happen before the cosines and the cone are computed. When the sum exceeds the
  // limit, the cone takes all of it and the penumbra is dropped.
  mfConeAngle = std::fabs(mfConeAngle);
  mfConePenumbra = std::fabs(mfConePenumbra);
  if (mfConeAngle + mfConePenumbra > kMaxConeAngle) {
    mfConeAngle = kMaxConeAngle;
    mfConePenumbra = 0.0f;
  }
  mfRange = DeriveLightRange(mColor, mfDiffuseScale, mfFalloffRate, LightRadianceRangeCutoff());
  // Both angles are full widths, hence the halving. The outer cosine is the smaller of the two
  // unless the penumbra is 0, when they are equal.
  mfCosOuter = std::cos((mfConePenumbra + mfConeAngle) * 0.5f);
  mfCosInner = std::cos(mfConeAngle * 0.5f);
  mfIntensity = ColorLength() * mfDiffuseScale * 0.25f;
  PlaceCone();
  SendEvent(kMsgBoundsUpdated, 0, nullptr);
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

void cSpotLight::SetFalloffRate(float v) {
  if (SetExact(mfFalloffRate, v)) UpdateDerived();
}

void cSpotLight::SetConeAngle(float v) {
  // The comparison is with the corrected angle: passing -0.5 stores 0.5, so passing -0.5 again
  // counts as a change and sends the events again.
  if (SetExact(mfConeAngle, v)) UpdateDerived();
}

void cSpotLight::SetConePenumbra(float v) {
  if (SetExact(mfConePenumbra, v)) UpdateDerived();
}

void cSpotLight::SetRange(float r) {
  // As with the point light, this range lasts only until the next UpdateDerived. The cone has to
  // be placed again because its height, radius and centre all scale with the range.
  if (mfRange == r) return;
  mfRange = r;
  PlaceCone();
  SendEvent(kMsgBoundsUpdated, 0, nullptr);
  SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr);
}

float cSpotLight::GetIntensityAt(const cVector3& p) {
  const float d2 = p.SquaredLength();
  // The apex itself is excluded because it has no direction to compare with the cone, and z / d
  // below would divide by zero.
  if (!(d2 > 0.0f && d2 < mfRange * mfRange)) return 0.0f;
  const float d = std::sqrt(d2);
  const float z = -p.z;
  // z / d is the cosine of the angle off the -z axis. Multiplying by d instead of dividing tests
  // that cosine against the outer edge, and points behind the light fail here too.
  if (!(d * mfCosOuter < z)) return 0.0f;
  const float a = mfIntensity / (d2 * mfFalloffRate + 1.0f);
  // Inside the penumbra the light fades linearly in the cosine. With outer 0.5, inner 0.9 and z /
  // d = 0.7 the factor is 0.2 / 0.4, or half. With no penumbra the cosines are equal, and a point
  // past the outer test does not enter this branch, so the zero divisor is not reached.
  if (z < d * mfCosInner) return a * ((z / d - mfCosOuter) / (mfCosInner - mfCosOuter));
  return a;
}

float cSpotLight::GetMaxIntensity(const cBoundingBox& box, const cTransform& toLight) {
  return MaxAtSamples(this, box, toLight, true);
}

void cSpotLight::GetLightParameters(cLightParameters& out, void* context) const {
  cStandardLightBase::GetLightParameters(out, context);
  out.values[3] = mfRelSpecularScale;
  out.values[4] = mfFalloffRate;
  out.values[5] = mfRange;
  out.values[6] = mfConeAngle;
  out.values[7] = mfConePenumbra;
}

void cSpotLight::CopyFieldsInto(cLightT* target) const {
  cStandardLightBase::CopyFieldsInto(target);
  auto* copy = static_cast<cSpotLight*>(target);
  copy->mfFalloffRate = mfFalloffRate;
  copy->mfRange = mfRange;
  copy->mfConeAngle = mfConeAngle;
  copy->mfConePenumbra = mfConePenumbra;
  // The cosines have to be copied with the angles, since no UpdateDerived runs on the copy to work
  // them out.
  copy->mfCosOuter = mfCosOuter;
  copy->mfCosInner = mfCosInner;
  copy->mCone.Record() = mCone.AlignedRecord();
}

bool cSpotLight::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteStandardBase(out, writer) &&
         out.WriteFloat(mfFalloffRate) && out.WriteFloat(mfConeAngle) && out.WriteFloat(mfConePenumbra) &&
         out.WriteFloat(mfRange);
}

bool cSpotLight::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  sBaseFields base;
  float falloff = 0, angle = 0, penumbra = 0, range = 0;
  if (!in.ReadClassDescriptor(d) || !ReadStandardBase(in, reader, base) || !in.ReadFloat(falloff) ||
      !in.ReadFloat(angle) || !in.ReadFloat(penumbra) || !in.ReadFloat(range))
    return false;
  // This runs an update with the old falloff and cone values, so the one at the end is needed to
  // bring range, cosines and cone in line with what was read. Listeners therefore get the events
  // twice.
  ApplyStandardBase(base);
  mfFalloffRate = falloff;
  mfConeAngle = angle;
  mfConePenumbra = penumbra;
  mfRange = range;
  UpdateDerived();
  return true;
}

// ---------------------------------------------------------------- creators

cIJQUnknown* SGNewAmbientLight() { return static_cast<cILight*>(new cAmbientLight()); }
// The creators add no reference, so the caller takes the first one. Casting to cILight first fixes
// which base the cIJQUnknown pointer is taken from.
cIJQUnknown* SGNewDirectionalLight() { return static_cast<cILight*>(new cDirectionalLight()); }
cIJQUnknown* SGNewPointLight() { return static_cast<cILight*>(new cPointLight()); }
cIJQUnknown* SGNewSpotLight() { return static_cast<cILight*>(new cSpotLight()); }
