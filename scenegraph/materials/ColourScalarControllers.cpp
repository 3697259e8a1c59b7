/*
 * Three controllers that each pack a colour into a texture factor record and pass it to
 * ApplyRecord when a draw applies them. One multiplies constants or item attributes by a shape
 * colour and a texture light, one blends alpha along a wave over the frame value, and one writes a
 * scaled light colour. The last also keeps state between draws, so that it can put back the factor
 * it replaced.
 */
#include "scenegraph/materials/ColourScalarControllers.h"

#include <cstring>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

// ---- constant / attribute colour ----

uint32 cColorScalarController::GetDynamicFlags() {
  // An offset of -1 selects the key's constant and a negative index or selector turns its
  // multiplier off; anything else can vary from item to item.
  return mKey.colour.offset != -1 || mKey.alpha.offset != -1 || mKey.shapeColorIndex >= 0 ||
                 mKey.textureLightSelector >= 0
             ? kControllerDynamicPerDraw
             : 0;
}

bool cColorScalarController::KeyDataEquals(const cShaderControllerBase& other) const {
  // The comparison is bytewise, so 0.0 and -0.0 make different keys. The cast requires other to be
  // of this same class.
  return std::memcmp(&static_cast<const cColorScalarController&>(other).mKey, &mKey, sizeof(mKey)) == 0;
}

uint32 cColorScalarController::ComputeFactor(const cRenderPart* item) const {
  float rgb[3], alpha;
  // Colour and alpha fall back to their constants separately, so one may come from the item and
  // the other from the key.
  if (!ReadAttributeFloats(item, mKey.colour.offset, 3, rgb)) std::memcpy(rgb, mKey.colour.rgb, sizeof(rgb));
  if (!ReadAttributeFloats(item, mKey.alpha.offset, 1, &alpha)) alpha = mKey.alpha.value;
  float argb[4] = {alpha, rgb[0], rgb[1], rgb[2]};
  if (mKey.shapeColorIndex >= 0) {
    // Starts at ones so that a shape colour left unwritten changes nothing; a red of 0.5 with a
    // shape red of 0.5 gives 0.25.
    float shape[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    GetShapeColor(item, static_cast<uint32>(mKey.shapeColorIndex), shape);
    for (int i = 0; i < 4; ++i) argb[i] *= shape[i];
  }
  if (mKey.textureLightSelector >= 0 && mKey.textureLightIndex >= 0) {
    // A texture light's four values, stored alpha first like the shape colour.
    const cIShaderLight* l = GetLight(item, kLightEnvironmentCube, static_cast<uint32>(mKey.textureLightIndex));
    if (l) {
      float v[4];
      l->GetTextureData(static_cast<uint32>(mKey.textureLightSelector), v);
      for (int i = 0; i < 4; ++i) argb[i] *= v[i];
    }
  }
  return PackColor(argb[0], argb[1], argb[2], argb[3]);
}

void cColorScalarController::RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext&) {
  // Attribute values need an item, and there is none while recording.
  if (!recorder || mKey.colour.offset != -1 || mKey.alpha.offset != -1) return;
  cTextureFactorState record(PackColor(mKey.alpha.value, mKey.colour.rgb[0], mKey.colour.rgb[1], mKey.colour.rgb[2]));
  recorder->ApplyState(record);
}

void cColorScalarController::Apply(cViewContext* context, const cRenderPart* item) {
  cTextureFactorState record(ComputeFactor(item));
  ApplyRecord(context, record);
}

// ---- animated alpha ----

bool cAnimatedAlphaColorScalarController::KeyDataEquals(const cShaderControllerBase& other) const {
  return std::memcmp(&static_cast<const cAnimatedAlphaColorScalarController&>(other).mKey, &mKey, sizeof(mKey)) == 0;
}

uint32 cAnimatedAlphaColorScalarController::ComputeFactor(float time) const {
  const float w = EvaluateWave(mKey.wave, mKey.frequency, mKey.phase, time);
  // A wave value of 0 gives alpha0 and 1 gives alpha1; 0.25 between alphas 1 and 0 gives 0.75.
  const float alpha = (1.0f - w) * mKey.alpha0 + w * mKey.alpha1;
  // The blended alpha takes the top byte, so the key colour's own alpha is dropped.
  return (mKey.colour & 0x00FFFFFFu) | (ColorChannelToByte(alpha) << 24);
}

void cAnimatedAlphaColorScalarController::Apply(cViewContext* context, const cRenderPart*) {
  cTextureFactorState record(ComputeFactor(context->mfFrameValue));
  ApplyRecord(context, record);
}

// ---- light radiance ----

bool cLightRadianceColorScalarController::KeyDataEquals(const cShaderControllerBase& other) const {
  return std::memcmp(&static_cast<const cLightRadianceColorScalarController&>(other).mKey, &mKey, sizeof(mKey)) == 0;
}

void cLightRadianceColorScalarController::Apply(cViewContext* context, const cRenderPart* item) {
  // Where records go straight to the device state, its current factor tells whether the one
  // written on an earlier draw is still in place.
  cJQGraphic4DeviceStateDX* state = context->mpStateApplier ? nullptr : context->mpDeviceState;
  static const sint32 factorIndex = cJQGraphic4DeviceStateDX::RenderStateIndex(nJQD3D9::D3DRS_TEXTUREFACTOR);
  const bool known = state && factorIndex >= 0;
  const uint32 current = known ? state->GetRenderStateInternal(static_cast<uint32>(factorIndex)) : 0;
  // Our factor counts as still in place only under the same shader and with the value last
  // written; if another write changed it, the current value is taken as a new pass factor below.
  const bool replaced = known && mpReplacedShader && mpReplacedShader == context->mpCurrentShader &&
                        current == mnWrittenFactor;
  const cIShaderLight* l = GetLight(item, mKey.type, mKey.index);
  if (!l) {
    // The pass's factor again, in place of the light colour of an earlier draw.
    if (replaced && current != mnPassFactor) {
      cTextureFactorState record(mnPassFactor);
      ApplyRecord(context, record);
    }
    // Forgetting the shader makes the next lit draw save the pass's factor afresh.
    mpReplacedShader = nullptr;
    return;
  }
  float colour[3];
  l->GetColor(item, colour);
  cTextureFactorState record(
      PackColor(0.0f, colour[0] * mKey.scale[0], colour[1] * mKey.scale[1], colour[2] * mKey.scale[2]));
  // Saved only on the first replacement: on later draws the current factor is our own light
  // colour, and storing that would lose the pass's value.
  if (known && !replaced) {
    mnPassFactor = current;
    mpReplacedShader = context->mpCurrentShader;
  }
  mnWrittenFactor = record.color;
  ApplyRecord(context, record);
}

cIJQUnknown* NewColorScalarController() { return static_cast<cIShaderController*>(new cColorScalarController()); }
cIJQUnknown* NewAnimatedAlphaColorScalarController() {
  return static_cast<cIShaderController*>(new cAnimatedAlphaColorScalarController());
}
cIJQUnknown* NewLightRadianceColorScalarController() {
  return static_cast<cIShaderController*>(new cLightRadianceColorScalarController());
}
