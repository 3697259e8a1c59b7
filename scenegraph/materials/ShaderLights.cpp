/*
 * Gives shader controllers their access to a draw item's lights, attributes and colours, and
 * passes state records on. The light lookups join two sources: the cumulative counts in the item's
 * context tell where a type begins, and the sorted list supplies the lights, so both must describe
 * the same set. Missing data shows up as false, null or an empty range.
 */
#include "scenegraph/materials/ShaderLights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/JQAttributeValue.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGTexture.h"

namespace nShaderControllers {

void ApplyRecord(cViewContext* context, cRenderStateValue& record) {
  if (context->mpStateApplier) {
    context->mpStateApplier->ApplyState(record);
  } else if (context->mpDeviceState) {
    context->mpDeviceState->ApplyState(record);
  }
}

void GetLightRange(const cRenderPart* item, uint32 type, uint32* start, uint32* count) {
  *start = 0;
  *count = 0;
  const cShaderLightList* list = item ? item->mpShaderLights : nullptr;
  if (!list || type == kLightAmbient || type >= cRenderShaderContext::kLightTypeCount) return;
  uint32 s = 0;
  // With fields 0, 2, 5 for types 0 to 2, type 1 has 2 lights and type 2 has 3, so type 2 starts
  // at index 2. A list of only 4 lights cuts its count to 2.
  for (uint32 t = 1; t < type; ++t) {
    const sint32 n = item->mContext.GetLightCount(t);
    if (n > 0) s += static_cast<uint32>(n);
  }
  const sint32 n = item->mContext.GetLightCount(type);
  if (s >= list->count || n <= 0) return;
  *start = s;
  *count = std::min(static_cast<uint32>(n), list->count - s);
}

const cIShaderLight* GetLight(const cRenderPart* item, uint32 type, uint32 index) {
  uint32 start, count;
  GetLightRange(item, type, &start, &count);
  if (index >= count) return nullptr;
  return item->mpShaderLights->lights[start + index];
}

bool ReadAttributeFloats(const cRenderPart* item, sint32 offset, uint32 count, float* out) {
  if (!item || !item->mpAttributeData || offset < 0) return false;
  // The sum is made in 64 bits so that a huge count cannot wrap around and pass the size check.
  const uint64 end = static_cast<uint64>(offset) + static_cast<uint64>(count) * 4;
  if (end > item->mnAttributeDataSize) return false;
  std::memcpy(out, item->mpAttributeData + offset, count * 4);
  return true;
}

bool GetShapeColor(const cRenderPart* item, uint32 index, float argb[4]) {
  if (!item || !item->mpRenderable || !item->mpRenderable->mpNode) return false;
  cAttributeValueF4 value;
  if (!item->mpRenderable->mpNode->GetAttribute(&value, kShapeColorAttributeId, index)) return false;
  for (int i = 0; i < 4; ++i) argb[i] = value[i];
  return true;
}

uint32 ColorChannelToByte(float c) {
  // Only NaN differs from itself; it must leave here because both clamps below would let it
  // through to the integer conversion.
  if (!(c == c)) return 0;
  const float v = std::nearbyint(c * 256.0f);
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint32>(v);
}

uint32 PackColor(float a, float r, float g, float b) {
  return (ColorChannelToByte(a) << 24) | (ColorChannelToByte(r) << 16) | (ColorChannelToByte(g) << 8) |
         ColorChannelToByte(b);
}

}  // namespace nShaderControllers
