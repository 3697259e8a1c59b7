/*
 * Turns the lights and material values of a draw item into fixed-function device records. The
 * lighting controller writes an ambient record carrying the number of lights and then one record
 * per light in consecutive slots; the material controller merges constants, attributes and the
 * shape colour into one record, recorded once when nothing varies and otherwise set per draw. The
 * non-standard light controller takes fog or the cull and fill modes from a single light. Before
 * any draw, the validation methods check the driver's limits and apply representative records
 * built from the light counts of the shader context.
 */
#include "scenegraph/materials/LightingControllers.h"

#include <cstring>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4StateValidationDX.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

namespace {

constexpr uint32 kCapHasFixedFunctionVPHW = 0;
// An index for GetIntProperty, not a limit: the number of lights the device allows is the value
// that call returns.
constexpr uint32 kCapMaxActiveLights = 25;

// Sums the directional, point and spot counts, which relies on the three type constants being
// consecutive. Negative counts are skipped so that they cannot wrap the unsigned sum: counts of 1,
// 2 and -1 give 3.
uint32 StandardLightCount(const cRenderShaderContext& context) {
  uint32 n = 0;
  for (uint32 type = kLightDirectional; type <= kLightSpot; ++type) {
    const sint32 c = context.GetLightCount(type);
    if (c > 0) n += static_cast<uint32>(c);
  }
  return n;
}

// The representative fog record of validation. The fog colour is the program's default fog
// colour, black.
cFogState ValidationFogRecord() {
  cFogState fog;
  fog.enable = 1;
  fog.rangeFog = 1;
  fog.perPixel = 0;
  fog.mode = 3;
  fog.red = fog.green = fog.blue = 0.0f;
  fog.density = 1.0f;
  fog.start = 1.0f;
  fog.end = 10.0f;
  return fog;
}

// A missing driver, or one without caps for this kind of vertex processing, counts as a refusal.
bool CapsAccept(cJQGraphic4DX9Driver* caps, bool hardwareVP, cRenderStateValue& record) {
  const nJQD3D9::D3DCAPS9* c = caps ? caps->GetCaps(hardwareVP) : nullptr;
  return c && ValidateStateAgainstCaps(*c, record, false);
}

}  // namespace

// ---- lighting ----

bool cFFLightingController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                             const cRenderShaderContext& context, bool hardwareVP,
                                                             bool verbose) {
  // Software vertex processing is accepted without looking at the driver, so caps may be null on
  // this path.
  if (!hardwareVP) return true;
  if (!caps || !caps->GetBoolProperty(kCapHasFixedFunctionVPHW)) {
    if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- no fixed function hw vp support\n");
    return false;
  }
  // A device whose limit equals the light count still passes.
  if (caps->GetIntProperty(kCapMaxActiveLights) < StandardLightCount(context)) {
    if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- hw ff max lights enabled CAP insufficient\n");
    return false;
  }
  return true;
}

// Works in two passes over the same ranges: the first counts the lights, because the ambient
// record written ahead of them needs the number, and the second writes them. GetLightRange has to
// give zero counts when there is no light list, since both loops use the list without a test.
void cFFLightingController::Apply(cViewContext* context, const cRenderPart* item) {
  const cShaderLightList* list = item ? item->mpShaderLights : nullptr;
  uint32 number = 0;
  uint32 starts[3], counts[3];
  for (uint32 t = 0; t < 3; ++t) {
    GetLightRange(item, kLightDirectional + t, &starts[t], &counts[t]);
    // An empty entry (a light with no values for the shaders) gets no device light.
    for (uint32 i = 0; i < counts[t]; ++i)
      if (list->lights[starts[t] + i]) ++number;
  }
  cFFAmbientLightState ambient(number, list ? list->ambient[0] : 0.0f, list ? list->ambient[1] : 0.0f,
                               list ? list->ambient[2] : 0.0f);
  ApplyRecord(context, ambient);
  // Slots run on across the three types and skip empty entries just as the count did, so the slots
  // used are 0 to number - 1. One directional light and two point lights, one of them empty, give
  // number 2 and slots 0 and 1.
  uint32 slot = 0;
  for (uint32 t = 0; t < 3; ++t) {
    for (uint32 i = 0; i < counts[t]; ++i) {
      const cIShaderLight* l = list->lights[starts[t] + i];
      if (!l) continue;
      cFFLightState record(slot++);
      record.type = t;
      record.attenuation[0] = 1.0f;
      float colour[3];
      l->GetColor(item, colour);
      const float spec = l->GetSpecularScale();
      for (int c = 0; c < 3; ++c) {
        record.diffuse[c] = colour[c];
        record.specular[c] = colour[c] * spec;
      }
      // Point lights (1) have no direction. For the others the sign is turned, as the record wants
      // the opposite of what the light reports: (0, 1, 0) becomes (0, -1, 0).
      if (t != 1) {
        float dir[3];
        l->GetDirection(item, dir);
        for (int c = 0; c < 3; ++c) record.direction[c] = -dir[c];
      }
      // Directional lights (0) have no position, so falloff and range are left at the record's
      // defaults.
      if (t != 0) {
        l->GetPosition(item, record.position);
        record.attenuation[2] = l->GetFalloffRate();
        record.range = l->GetRange();
      }
      if (t == 2) {
        // The outer angle is the inner one widened by the penumbra: a cone of 0.5 with a penumbra
        // of 0.2 gives theta 0.5 and phi 0.7.
        record.theta = l->GetConeAngle();
        record.phi = l->GetConeAngle() + l->GetPenumbra();
      }
      ApplyRecord(context, record);
    }
  }
}

void cFFLightingController::ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) {
  if (!state) return;
  const uint32 n = StandardLightCount(context);
  cFFAmbientLightState ambient(n, 1.0f, 1.0f, 1.0f);
  state->ApplyState(ambient);
  uint32 slot = 0;
  for (uint32 t = 0; t < 3; ++t) {
    // A negative count runs no iteration, in step with StandardLightCount, so the number in the
    // ambient record matches the records applied.
    const sint32 count = context.GetLightCount(kLightDirectional + t);
    for (sint32 i = 0; i < count; ++i) {
      cFFLightState record(slot++);
      record.type = t;
      for (int c = 0; c < 3; ++c) record.diffuse[c] = record.specular[c] = 1.0f;
      record.attenuation[0] = 1.0f;
      record.attenuation[2] = 0.2f;
      record.theta = 0.3142f;
      record.phi = 1.0472f;
      record.range = 10.0f;
      state->ApplyState(record);
    }
  }
}

// ---- material ----

cFFMaterialController::cFFMaterialController() : cShaderControllerBase(kIIDFFMaterialController) {
  // Only ambient and diffuse start white; specular and emissive keep the black of sColorSource.
  // The alphas of all four are raised from 0 to 1.
  for (int i = 0; i < 2; ++i)
    for (float& c : mKey.colours[i].rgb.rgb) c = 1.0f;
  for (sColour& c : mKey.colours) c.alpha.value = 1.0f;
}

bool cFFMaterialController::UsesAttributes() const {
  for (const sColour& c : mKey.colours)
    if (c.rgb.offset != -1 || c.alpha.offset != -1) return true;
  return mKey.power.offset != -1;
}

uint32 cFFMaterialController::GetDynamicFlags() {
  // The shape colour belongs to the node drawn, so a material that applies it is set per draw
  // like one that reads attributes (recorded once it would always see white).
  return UsesAttributes() || mKey.shapeColorIndex >= 0 ? kControllerDynamicPerDraw : 0;
}

bool cFFMaterialController::KeyDataEquals(const cShaderControllerBase& other) const {
  // The cast needs the caller to pass a controller of this same class. Comparing bytes covers
  // exactly what KeyDataHash hashes, so equal keys also hash alike.
  return std::memcmp(&static_cast<const cFFMaterialController&>(other).mKey, &mKey, sizeof(mKey)) == 0;
}

void cFFMaterialController::Fill(cFFMaterialState& record, const cRenderPart* item) const {
  // This order must match the indices the setters pass to SetColour.
  float* targets[4] = {record.ambient, record.diffuse, record.specular, record.emissive};
  for (int i = 0; i < 4; ++i) {
    const sColour& c = mKey.colours[i];
    float rgb[3], alpha;
    if (!ReadAttributeFloats(item, c.rgb.offset, 3, rgb)) std::memcpy(rgb, c.rgb.rgb, sizeof(rgb));
    if (!ReadAttributeFloats(item, c.alpha.offset, 1, &alpha)) alpha = c.alpha.value;
    // The record holds alpha first: rgb (0.2, 0.4, 0.6) with alpha 1 is stored as (1, 0.2, 0.4,
    // 0.6). The shape colour below is multiplied index by index, so its element 0 scales alpha.
    targets[i][0] = alpha;
    targets[i][1] = rgb[0];
    targets[i][2] = rgb[1];
    targets[i][3] = rgb[2];
  }
  if (!ReadAttributeFloats(item, mKey.power.offset, 1, &record.power)) record.power = mKey.power.value;
  if (mKey.shapeColorIndex >= 0) {
    float shape[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    GetShapeColor(item, static_cast<uint32>(mKey.shapeColorIndex), shape);
    for (int k = 0; k < 4; ++k) {
      record.ambient[k] *= shape[k];
      record.diffuse[k] *= shape[k];
    }
  }
}

void cFFMaterialController::RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext&) {
  // A material that varies per draw is left to Apply. Past this test no source reads an attribute,
  // which is why Fill can work with a null item.
  if (!recorder || GetDynamicFlags() != 0) return;
  cFFMaterialState record;
  Fill(record, nullptr);
  recorder->ApplyState(record);
}

void cFFMaterialController::Apply(cViewContext* context, const cRenderPart* item) {
  cFFMaterialState record;
  Fill(record, item);
  ApplyRecord(context, record);
}

// ---- non-standard light ----

bool cNonStandardLightController::OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                                   const cRenderShaderContext& context,
                                                                   bool hardwareVP, bool verbose) {
  if (mnType == kLightEnvironmentCube) {
    if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- not implemented yet\n");
    return false;
  }
  if (mnType == kLightLinearFog) {
    cFogState fog = ValidationFogRecord();
    if (!CapsAccept(caps, hardwareVP, fog)) return false;
  } else if (mnType != kLightDrawState) {
    if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- unsupported light type\n");
    return false;
  }
  const sint32 count = context.GetLightCount(mnType);
  // The sign is tested before the cast, because a count of -1 would turn into a huge unsigned
  // number and let every index through.
  if (count <= 0 || mnIndex >= static_cast<uint32>(count)) {
    if (verbose) ShaderValidationTrace(kTraceSource, "...failed -- out of range light index\n");
    return false;
  }
  return true;
}

void cNonStandardLightController::Apply(cViewContext* context, const cRenderPart* item) {
  const cIShaderLight* l = GetLight(item, mnType, mnIndex);
  if (!l) return;
  if (mnType == kLightLinearFog) {
    // Starts from the record that validation used and replaces only colour, start and end, so the
    // mode and the other settings drawn with are those checked against the caps.
    cFogState fog = ValidationFogRecord();
    float colour[3];
    l->GetColor(item, colour);
    fog.red = colour[0], fog.green = colour[1], fog.blue = colour[2];
    fog.start = l->GetFogStart();
    fog.end = l->GetFogEnd();
    ApplyRecord(context, fog);
  } else if (mnType == kLightDrawState) {
    cCullModeState cull(l->GetStateByte(0));
    ApplyRecord(context, cull);
    cFillModeState fill(l->GetStateByte(1));
    ApplyRecord(context, fill);
  }
}

void cNonStandardLightController::ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext&) {
  // A draw-state light takes its modes from the light itself, and there is none during validation,
  // so only fog is applied.
  if (!state || mnType != kLightLinearFog) return;
  cFogState fog = ValidationFogRecord();
  state->ApplyState(fog);
}

cIJQUnknown* NewFFLightingController() { return static_cast<cIShaderController*>(new cFFLightingController()); }
cIJQUnknown* NewFFMaterialController() { return static_cast<cIShaderController*>(new cFFMaterialController()); }
cIJQUnknown* NewNonStandardLightController() {
  return static_cast<cIShaderController*>(new cNonStandardLightController());
}
