/*
 * Tests a render shader context against stored requirements and refuses it at the first one not
 * met. The setters fill the tables, the key methods reduce them to a hash and a comparison, and
 * OnInitDeviceResourcesAndValidate reads them in a fixed order: elements, flags, lights, then the
 * three single values. Values that mean "no requirement" are skipped: -1 for counts and viewer
 * type, and modes other than 0 and 1 for flags and elements. A newly built validator therefore
 * accepts any context.
 */
#include "scenegraph/materials/RenderShaderContextValidator.h"

#include <cstring>

#include "framework/core/JQString.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/materials/Shader.h"

namespace {
constexpr const char* kSource = "JQSceneGraphShaderControllers";
// Indexed by light type number. The size 12 has to agree with mLightCounts and with the bounds
// written as 12 in the functions below.
constexpr const char* kLightTypeNames[12] = {"ambient",   "directional", "point", "spot",  "environmentCube", "linearFog",
                                             "drawState", "user0",       "user1", "user2", "user3",           "user4"};

// The requirement list as packed 6-byte records {usage, index, mode}, so that hashing sees no
// padding.
std::vector<uint8> PackElements(const std::vector<cRenderShaderContextValidator::sElementRequirement>& list) {
  // The order of adding is kept, so the same requirements added in another order give different
  // bytes, and so a different key.
  std::vector<uint8> bytes;
  bytes.reserve(list.size() * 6);
  for (const auto& e : list) {
    const uint8* u = reinterpret_cast<const uint8*>(&e.usage);
    bytes.insert(bytes.end(), u, u + 4);
    bytes.push_back(e.usageIndex);
    bytes.push_back(e.mode);
  }
  return bytes;
}
}  // namespace

// An unknown type gives an empty string, not null, so the result can go straight to a %s in a
// trace.
const char* GetLightTypeName(uint32 type) { return type < 12 ? kLightTypeNames[type] : ""; }

// Copies the same fields that KeyDataHash and KeyDataEquals cover. A new requirement field must be
// added in all three places, or clones drop it or the key ignores it.
cRenderShaderContextValidator* cRenderShaderContextValidator::CloneRequirements() const {
  auto* copy = new cRenderShaderContextValidator();
  copy->mElements = mElements;
  std::memcpy(copy->mFlagModes, mFlagModes, sizeof(mFlagModes));
  std::memcpy(copy->mLightCounts, mLightCounts, sizeof(mLightCounts));
  copy->mnTransformCount = mnTransformCount;
  copy->mnMorphChannelCount = mnMorphChannelCount;
  copy->mnViewerRenderType = mnViewerRenderType;
  return copy;
}

// Nothing is merged: a repeated element is stored twice and changes the key, and one element both
// required and unsupported can never validate.
void cRenderShaderContextValidator::AddVertexElementRequirement(uint32 usage, uint8 usageIndex, uint8 mode) {
  mElements.push_back({usage, usageIndex, mode});
}

void cRenderShaderContextValidator::SetFlagRequirement(uint32 flag, uint32 mode) {
  // Only the flag number is checked. The mode is stored as given, and any value but 0 and 1
  // behaves like kFlagAny.
  if (flag < 3) mFlagModes[flag] = mode;
}

void cRenderShaderContextValidator::SetLightCountRequirement(uint32 lightType, sint32 count) {
  // A count of 0 demands that no light of the type is present, while -1 lifts the requirement.
  if (lightType < 12) mLightCounts[lightType] = count;
}

uint32 cRenderShaderContextValidator::KeyDataHash() const {
  const std::vector<uint8> elements = PackElements(mElements);
  // Each part is hashed alone and the six results are hashed together; validators that
  // KeyDataEquals calls equal must get the same hash here.
  uint32 h[6];
  h[0] = HashBytes(elements.data(), static_cast<uint32>(elements.size()), 0);
  h[1] = HashBytes(mFlagModes, sizeof(mFlagModes), 0);
  h[2] = HashBytes(mLightCounts, sizeof(mLightCounts), 0);
  h[3] = HashUInt32(static_cast<uint32>(mnTransformCount));
  h[4] = HashUInt32(static_cast<uint32>(mnMorphChannelCount));
  h[5] = HashUInt32(static_cast<uint32>(mnViewerRenderType));
  return HashBytes(h, sizeof(h), 0);
}

bool cRenderShaderContextValidator::KeyDataEquals(const cShaderControllerBase& other) const {
  // The cast is unchecked, so `other` has to be a validator too.
  const auto& o = static_cast<const cRenderShaderContextValidator&>(other);
  if (PackElements(mElements) != PackElements(o.mElements)) return false;
  return std::memcmp(mFlagModes, o.mFlagModes, sizeof(mFlagModes)) == 0 &&
         std::memcmp(mLightCounts, o.mLightCounts, sizeof(mLightCounts)) == 0 &&
         mnTransformCount == o.mnTransformCount && mnMorphChannelCount == o.mnMorphChannelCount &&
         mnViewerRenderType == o.mnViewerRenderType;
}

bool cRenderShaderContextValidator::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver*,
                                                                     const cRenderShaderContext& context, bool,
                                                                     bool verbose) {
  cJQGraphic4VertexFormat* format = GetVertexFormatManager()->GetFormat(context.GetVertexFormatId());
  cJQString text;
  // The format's text serves only the trace messages, so it is fetched just for verbose runs.
  if (verbose && format) format->GetText(text);
  for (const sElementRequirement& r : mElements) {
    if (r.mode != kElementRequired && r.mode != kElementUnsupported) continue;
    // A fresh element for each requirement, so that one found in an earlier round cannot count as
    // present. Without a format nothing is looked up, so required elements fail and unsupported
    // ones pass.
    cJQGraphic4VertexElement element;
    if (format) format->FindElement(&element, r.usage, r.usageIndex);
    const bool present = element.type != kVertexElementNone;
    if (r.mode == kElementRequired && !present) {
      if (verbose)
        ShaderValidationTrace(kSource, "...failed -- vertex format %s does not have required vertex format element %s:%d\n",
                              text.ToChar(), GetVertexUsageName(r.usage), r.usageIndex);
      return false;
    }
    if (r.mode == kElementUnsupported && present) {
      if (verbose)
        ShaderValidationTrace(kSource, "...failed -- vertex format %s has unsupported vertex format element %s:%d\n",
                              text.ToChar(), GetVertexUsageName(r.usage), r.usageIndex);
      return false;
    }
  }
  for (uint32 flag = 0; flag < 3; ++flag) {
    const bool set = context.GetFlag(flag);
    // Modes 0 and 1 are exact opposites; for kFlagAny neither test applies.
    if (mFlagModes[flag] == kFlagMustBeSet && !set) {
      if (verbose)
        ShaderValidationTrace(kSource, "...failed -- render shader context does not have required flag %d set\n",
                              static_cast<int>(flag));
      return false;
    }
    if (mFlagModes[flag] == kFlagMustBeClear && set) {
      if (verbose)
        ShaderValidationTrace(kSource, "...failed -- render shader context has unsupported flag %d set\n",
                              static_cast<int>(flag));
      return false;
    }
  }
  for (uint32 type = 0; type < 12; ++type) {
    if (mLightCounts[type] == -1) continue;
    const sint32 have = context.GetLightCount(type);
    // The count must match exactly and is no minimum: a requirement of 2 fails with 3 lights as
    // well as with 1.
    if (have != mLightCounts[type]) {
      if (verbose)
        ShaderValidationTrace(kSource, "...failed -- require %d lights of type %s, have %d\n", mLightCounts[type],
                              GetLightTypeName(type), have);
      return false;
    }
  }
  // The test for -1 comes first because the cast to unsigned would turn it into 4294967295, which
  // would then be compared as a real count.
  if (mnTransformCount != -1 && static_cast<uint32>(mnTransformCount) != context.GetTransformCount()) {
    if (verbose)
      ShaderValidationTrace(kSource, "...failed -- require %d transforms, have %d\n", mnTransformCount,
                            static_cast<int>(context.GetTransformCount()));
    return false;
  }
  if (mnMorphChannelCount != -1 && static_cast<uint32>(mnMorphChannelCount) != context.GetMorphChannelCount()) {
    if (verbose)
      ShaderValidationTrace(kSource, "...failed -- require %d morph target channels, have %d\n", mnMorphChannelCount,
                            static_cast<int>(context.GetMorphChannelCount()));
    return false;
  }
  // Viewer types are compared for equality like the counts, so a validator can name just one
  // accepted type.
  if (mnViewerRenderType != -1 && static_cast<uint32>(mnViewerRenderType) != context.GetViewerRenderType()) {
    if (verbose)
      ShaderValidationTrace(kSource, "...failed -- require viewer render type %d, have %d\n", mnViewerRenderType,
                            static_cast<int>(context.GetViewerRenderType()));
    return false;
  }
  return true;
}

cIJQUnknown* NewRenderShaderContextValidator() { return static_cast<cIShaderController*>(new cRenderShaderContextValidator()); }
