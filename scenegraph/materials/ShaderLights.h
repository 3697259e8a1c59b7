#pragma once
// What the shader controllers need of the lights of a draw item and the helpers they share:
// handing a render-state record to the draw context, reading attribute floats of the draw
// item, the range of one light type in the item's light list, the node's shape colour and the
// channel-to-byte rule of colours.
//
// The lights of a draw item are one list sorted by light type; ambient lights are not in it,
// their summed colour stands in front. The render shader context's cumulative 4-bit counts
// give the count of each type; the lights of type t start after those of types 1..t-1.
#include "math/MathTypes.h"
#include "scenegraph/materials/ShaderDrawContext.h"

class cRenderStateValue;

// Light type codes.
enum : uint32 {
  kLightAmbient = 0,
  kLightDirectional = 1,
  kLightPoint = 2,
  kLightSpot = 3,
  kLightEnvironmentCube = 4,  // the texture lights
  kLightLinearFog = 5,
  kLightDrawState = 6,
  kLightTypeNone = 12,
};

// One light as a draw item carries it. Directions and positions are in camera space for the
// item; the colour is the radiance reaching it.
class cIShaderLight {
 public:
  virtual void GetColor(const cRenderPart* item, float out[3]) const = 0;
  virtual float GetSpecularScale() const = 0;
  virtual float GetFalloffRate() const = 0;
  virtual float GetRange() const = 0;
  virtual float GetConeAngle() const = 0;
  virtual float GetPenumbra() const = 0;
  // The third column of the light's orientation.
  virtual void GetDirection(const cRenderPart* item, float out[3]) const = 0;
  virtual void GetPosition(const cRenderPart* item, float out[3]) const = 0;
  // Linear-fog lights.
  virtual float GetFogStart() const { return 0.0f; }
  virtual float GetFogEnd() const { return 0.0f; }
  // Draw-state lights: byte 0 the cull mode, byte 1 the fill mode.
  virtual uint8 GetStateByte(uint32 /*index*/) const { return 0; }
  // Texture lights: the four values of a data selector 0..3.
  virtual void GetTextureData(uint32 /*selector*/, float out[4]) const { out[0] = out[1] = out[2] = out[3] = 0.0f; }

 protected:
  ~cIShaderLight() = default;
};

struct cShaderLightList {
  float ambient[3] = {0.0f, 0.0f, 0.0f};
  uint32 count = 0;
  const cIShaderLight* const* lights = nullptr;
};

namespace nShaderControllers {

constexpr const char* kTraceSource = "JQSceneGraphShaderControllers";

// The record goes to the context's state operation when it has one, else to its device state.
void ApplyRecord(cViewContext* context, cRenderStateValue& record);

// Lights of one type in the item's list: start index and count (0 without lights; the range is
// cut to the list's length).
void GetLightRange(const cRenderPart* item, uint32 type, uint32* start, uint32* count);
// The light at index `index` of type `type`, or null.
const cIShaderLight* GetLight(const cRenderPart* item, uint32 type, uint32 index);

// `count` floats of the item's attribute bytes at `offset` into out; false (out untouched)
// without a block, with offset -1 or when the range lies outside the block.
bool ReadAttributeFloats(const cRenderPart* item, sint32 offset, uint32 count, float* out);

// The node's "shapeColor" attribute of that index, stored alpha first; false (out untouched)
// without a node or without the attribute.
constexpr uint32 kShapeColorAttributeId = 0x8C798726;
bool GetShapeColor(const cRenderPart* item, uint32 index, float argb[4]);

// Nearest integer to c x 256, clamped to 0..255.
uint32 ColorChannelToByte(float c);
uint32 PackColor(float a, float r, float g, float b);

}  // namespace nShaderControllers
