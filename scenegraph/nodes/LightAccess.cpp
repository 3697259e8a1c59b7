/*
 * Answers the display list's questions about a light by forwarding each call to the light itself,
 * with a neutral result for null. The adapter holds no state, so one static object serves every
 * caller.
 */
#include "scenegraph/nodes/LightAccess.h"

#include "scenegraph/nodes/Light.h"

namespace {

class cSGNodesLightAccess final : public cIDisplayListLightAccess {
 public:
  uint32 GetLightType(cILight* light) override { return light ? light->GetLightType() : kLightTypeNone; }
  // Standard lights only: the effect lights carry no parameters.
  bool GetLightParameters(cILight* light, const cRenderPart*, float out[8]) override {
    // On false `out` is left untouched, so test the result before using it.
    cStandardLightBase* standard = light ? light->GetStandardLight() : nullptr;
    if (!standard) return false;
    cLightParameters p;
    standard->GetLightParameters(p, nullptr);
    for (int i = 0; i < 8; ++i) out[i] = p.values[i];
    return true;
  }
  float GetLightInfluence(cILight* light, const cBoundingBox& box, const cTransform& toLight) override {
    return light ? light->GetMaxIntensity(box, toLight) : 0.0f;
  }
  // A null light gives null here too.
  const cIShaderLight* GetShaderLight(cILight* light) override { return dynamic_cast<cLightT*>(light); }
};

}  // namespace

cIDisplayListLightAccess* SGNodesLightAccess() {
  static cSGNodesLightAccess access;
  return &access;
}
