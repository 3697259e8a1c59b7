/*
 * Supplies the controller class table and its lookup, the validation log, the periodic wave, and
 * what controllers inherit: interface answers, equality and the stored hash. The hash stays 0
 * until InitDeviceResourcesAndValidate first succeeds, so validate controllers before matching
 * them by GetHash or IsEqual. IsEqual relies on QueryInterface with the identity id to accept only
 * objects of its own class.
 */
#include "scenegraph/materials/ShaderController.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "framework/core/JQTrace.h"

// A new row needs kShaderControllerClassCount raised with it; a count above the rows given would
// leave zeroed rows with a null name. The last two numbers bound the dynamic flags: 3, 3 means per
// draw (1) plus restore (2) at all times.
const sShaderControllerClass kShaderControllerClasses[kShaderControllerClassCount] = {
    {"cRenderShaderContextValidator", kClsidRenderShaderContextValidator, kIIDRenderShaderContextValidator, 0, 0},
    {"cShaderConstantsController", kClsidShaderConstantsController, kIIDShaderConstantsController, 0, 1},
    {"cRenderTargetController", kClsidRenderTargetController, kIIDRenderTargetController, 1, 3},
    {"cFFModelTransformController", kClsidFFModelTransformController, kIIDFFModelTransformController, 1, 1},
    {"cFFScaleModelTransformController", kClsidFFScaleModelTransformController, kIIDFFScaleModelTransformController,
     1, 1},
    {"cFFTextureMatrixController", kClsidFFTextureMatrixController, kIIDFFTextureMatrixController, 0, 1},
    {"cFFDepthOffsetController", kClsidFFDepthOffsetController, kIIDFFDepthOffsetController, 3, 3},
    {"cFFLightingController", kClsidFFLightingController, kIIDFFLightingController, 1, 1},
    {"cFFMaterialController", kClsidFFMaterialController, kIIDFFMaterialController, 0, 1},
    {"cNonStandardLightController", kClsidNonStandardLightController, kIIDNonStandardLightController, 1, 1},
    {"cColorScalarController", kClsidColorScalarController, kIIDColorScalarController, 0, 1},
    {"cAnimatedAlphaColorScalarController", kClsidAnimatedAlphaColorScalarController,
     kIIDAnimatedAlphaColorScalarController, 1, 1},
    {"cLightRadianceColorScalarController", kClsidLightRadianceColorScalarController,
     kIIDLightRadianceColorScalarController, 0, 1},
    {"cTextureMatrixAnimationController", kClsidTextureMatrixAnimationController,
     kIIDTextureMatrixAnimationController, 1, 1},
    {"cTextureTileAnimationController", kClsidTextureTileAnimationController, kIIDTextureTileAnimationController, 1,
     1},
    {"cForceDepthTestFailController", kClsidForceDepthTestFailController, kIIDForceDepthTestFailController, 1, 1},
    {"cReflectionStencilController", kClsidReflectionStencilController, kIIDReflectionStencilController, 1, 1},
    {"cNotifyStringController", kClsidNotifyStringController, kIIDNotifyStringController, 0, 1},
};

const sShaderControllerClass* FindShaderControllerClass(uint32 classId) {
  for (const sShaderControllerClass& c : kShaderControllerClasses) {
    if (c.classId == classId) return &c;
  }
  return nullptr;
}

namespace {
std::string* gpTraceCapture = nullptr;
}

// The string stays the caller's and must outlive the capture; null ends it.
void ShaderSetValidationTraceCapture(std::string* capture) { gpTraceCapture = capture; }

void ShaderValidationTrace(const char* source, const char* format, ...) {
  // Text past 1023 characters is cut off, in the log and the capture alike.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  cJQTraceMessage(8, source, 0).Log("Shader validation", 4, "%s", text);
  if (gpTraceCapture) *gpTraceCapture += text;
}

// With a = 0.5, b = 0.25, c = 3, x is 1.75 and frac 0.75: kind 0 gives 0.75, kind 1 gives 0.25 * 2
// = 0.5, kind 2 about 0. Because of the floor a negative x continues the same ramp: -0.25 gives
// 0.75.
float EvaluateWave(uint32 kind, float a, float b, float c) {
  const float x = a * c + b;
  const float frac = x - std::floor(x);
  switch (kind) {
    case 0:
      return frac;
    case 1:
      return std::fabs(frac - 0.5f) * 2.0f;
    case 2:
      return (std::sin(x * 6.2831855f) + 1.0f) * 0.5f;
    default:
      return 0.0f;
  }
}

// ---- cShaderControllerBase ----

bool cShaderControllerBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDShaderController) {
    *out = static_cast<cIShaderController*>(this);
    AddRef();
    return true;
  }
  // No AddRef here, unlike the other ids: the caller must not Release a pointer obtained this way.
  if (iid == GetIdentityId()) {
    *out = static_cast<cShaderControllerBase*>(this);
    return true;
  }
  return cSharedDeviceObjectBase::QueryInterface(iid, out);
}

bool cShaderControllerBase::IsEqual(cISharedDeviceObject* other) {
  if (!other) return false;
  void* p = nullptr;
  if (!other->QueryInterface(GetIdentityId(), &p) || !p) return false;
  auto* o = static_cast<cShaderControllerBase*>(p);
  if (o == this) return true;
  // Unequal hashes spare the key data comparison; equal ones still need it, as different data can
  // share a hash.
  return o->mnHash == mnHash && KeyDataEquals(*o);
}

bool cShaderControllerBase::InitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps,
                                                           const cRenderShaderContext& context, bool hardwareVP,
                                                           bool verbose) {
  if (!OnInitDeviceResourcesAndValidate(caps, context, hardwareVP, verbose)) return false;
  // Reached only after the class's checks pass; a failure leaves the earlier hash in place. Mixing
  // in the family id separates classes whose KeyDataHash is the default 0.
  mnHash = HashCombine(HashUInt32(KeyDataHash()), HashUInt32(mnFamilyId));
  return true;
}
