#pragma once
// What the controller tests share: a recording state operation, a fake light answering the
// light queries, a draw item with a light list and a node with a shape colour.
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/ShaderLights.h"

namespace nControllerTest {

// Keeps a copy of every record handed to it.
class Recorder : public cISGStateApplier {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() { Clear(); }
  void ApplyState(cRenderStateValue& record) override {
    void* memory = ::operator new(record.GetSize());
    records.push_back(record.CopyTo(memory));
  }
  void Clear() {
    for (cRenderStateValue* r : records) {
      r->~cRenderStateValue();
      ::operator delete(r);
    }
    records.clear();
  }
  std::vector<uint8> Kinds() const {
    std::vector<uint8> k;
    for (const cRenderStateValue* r : records) k.push_back(r->GetKind());
    return k;
  }
  template <class T>
  const T& At(size_t i) const {
    return *static_cast<const T*>(records.at(i));
  }
  std::vector<cRenderStateValue*> records;
};

class FakeLight : public cIShaderLight {
 public:
  void GetColor(const cRenderPart*, float out[3]) const override { std::memcpy(out, colour, 12); }
  float GetSpecularScale() const override { return specular; }
  float GetFalloffRate() const override { return falloff; }
  float GetRange() const override { return range; }
  float GetConeAngle() const override { return cone; }
  float GetPenumbra() const override { return penumbra; }
  void GetDirection(const cRenderPart*, float out[3]) const override { std::memcpy(out, direction, 12); }
  void GetPosition(const cRenderPart*, float out[3]) const override { std::memcpy(out, position, 12); }
  float GetFogStart() const override { return fogStart; }
  float GetFogEnd() const override { return fogEnd; }
  uint8 GetStateByte(uint32 i) const override { return i < 2 ? bytes[i] : 0; }
  void GetTextureData(uint32 selector, float out[4]) const override { std::memcpy(out, texture[selector & 3], 16); }

  uint32 type = kLightDirectional;
  float colour[3] = {1.0f, 1.0f, 1.0f};
  float specular = 1.0f, falloff = 0.0f, range = 0.0f, cone = 0.0f, penumbra = 0.0f;
  float direction[3] = {0.0f, 0.0f, 1.0f};
  float position[3] = {0.0f, 0.0f, 0.0f};
  float fogStart = 0.0f, fogEnd = 0.0f;
  uint8 bytes[2] = {0, 0};
  float texture[4][4] = {};
};

// Sets the cumulative light counts of a render shader context from counts per type.
inline void SetLightCounts(cRenderShaderContext& context, const uint32 counts[12]) {
  uint64 pair = 0;
  uint32 running = 0;
  for (uint32 t = 0; t < 12; ++t) {
    running += counts[t];
    pair |= static_cast<uint64>(running & 15) << (4 * t);
  }
  context.w[0] = static_cast<uint32>(pair);
  context.w[1] = static_cast<uint32>(pair >> 32);
}

// A draw item whose lights are the given ones (sorted by type here) with an ambient colour.
class LitItem {
 public:
  explicit LitItem(std::vector<FakeLight*> given = {}, const float ambient[3] = nullptr) {
    std::stable_sort(given.begin(), given.end(), [](FakeLight* a, FakeLight* b) { return a->type < b->type; });
    uint32 counts[12] = {};
    for (FakeLight* l : given) {
      lights.push_back(l);
      ++counts[l->type];
    }
    SetLightCounts(item.mContext, counts);
    if (ambient) std::memcpy(list.ambient, ambient, 12);
    list.count = static_cast<uint32>(lights.size());
    list.lights = lights.data();
    item.mpShaderLights = &list;
    item.mpRenderable = &renderable;
  }
  LitItem(const LitItem&) = delete;
  LitItem& operator=(const LitItem&) = delete;
  std::vector<const cIShaderLight*> lights;
  cShaderLightList list;
  cRenderableEntry renderable;
  cRenderPart item;
};

// A node answering the "shapeColor" attribute (alpha first) for index 0.
class ShapeColorNode : public cCompositionTreeNode {
 public:
  bool GetAttribute(cAttributeValue* value, uint32 id, uint32 index) override {
    if (id != nShaderControllers::kShapeColorAttributeId || index != 0 || !has) return false;
    auto* v = static_cast<cAttributeValueF4*>(value);
    for (uint32 i = 0; i < 4; ++i) (*v)[i] = argb[i];
    return true;
  }
  bool has = true;
  float argb[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace nControllerTest
