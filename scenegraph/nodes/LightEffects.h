#pragma once
// The effect lights: no position-dependent strength and no bounds. They
// carry per-part settings that the display list hands to the shader
// controllers with the ordinary lights, ordered among themselves by their
// constant intensities (draw state 3000, linear fog 2000, environment cube
// 1000).
#include "scenegraph/nodes/Light.h"

// A texture and four colours (type 4).
class cEnvironmentCubeLight final : public cLightT {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cEnvironmentCubeLight", kClassEnvironmentCubeLight, 2}; }
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override { return iid == kIIDEnvironmentCubeLight || cLightT::IsA(iid); }
  uint32 GetLightType() override { return kLightEnvironmentCube; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return 1000.0f; }
  float GetIntensityAt(const cVector3&) override { return 1000.0f; }

  // The texture manager's handle for the name; the old one is released.
  void SetTexture(const char* name);
  // Indices outside 0-3 are ignored (SetColor) or give zeros (GetColor).
  void SetColor(uint32 index, const float rgba[4]);
  void GetColor(float out[4], uint32 index) const;
  using cLightT::GetColor;
  sint32 GetTextureHandle() const { return mTexture.Get(); }
  // The four values of colour `selector`.
  void GetTextureData(uint32 selector, float out[4]) const override { GetColor(out, selector); }

  // Header, the cLightT block, the texture name (empty for none), then from
  // version 2 on the 16 colour floats.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5el"; }

 protected:
  ~cEnvironmentCubeLight() override = default;
  cLightT* NewLight() const override { return new cEnvironmentCubeLight(); }
  void CopyFieldsInto(cLightT* target) const override;

 private:
  cTextureHandle mTexture;
  float mColors[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
};

// Linear fog start, end and colour (type 5). None of it is stored.
class cLinearFogLight final : public cLightT {
 public:
  struct sFogParameters {
    float start = 10.0f;
    float end = 100.0f;
    float color[3] = {1.0f, 1.0f, 1.0f};
  };
  static cSGClassDescriptor ClassDescriptor() { return {"cLinearFogLight", kClassLinearFogLight, 1}; }
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override { return iid == kIIDLinearFogLight || cLightT::IsA(iid); }
  uint32 GetLightType() override { return kLightLinearFog; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return 2000.0f; }
  float GetIntensityAt(const cVector3&) override { return 2000.0f; }

  void SetRange(float start, float end) {
    mFog.start = start;
    mFog.end = end;
  }
  void SetColor(const cVector3& color) {
    mFog.color[0] = color.x;
    mFog.color[1] = color.y;
    mFog.color[2] = color.z;
  }
  const sFogParameters* GetFogParameters() const { return &mFog; }
  float GetFogStart() const override { return mFog.start; }
  float GetFogEnd() const override { return mFog.end; }
  void GetColor(const cRenderPart*, float out[3]) const override {
    for (int i = 0; i < 3; ++i) out[i] = mFog.color[i];
  }

  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5lf"; }

 protected:
  ~cLinearFogLight() override = default;
  cLightT* NewLight() const override { return new cLinearFogLight(); }
  void CopyFieldsInto(cLightT* target) const override { static_cast<cLinearFogLight*>(target)->mFog = mFog; }

 private:
  sFogParameters mFog;
};

// Cull mode (0 none, 1 clockwise, 2 counter-clockwise) and fill mode
// (0 wireframe, 1 solid), type 6. Not stored.
class cDrawStateLight final : public cLightT {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cDrawStateLight", kClassDrawStateLight, 1}; }
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override { return iid == kIIDDrawStateLight || cLightT::IsA(iid); }
  uint32 GetLightType() override { return kLightDrawState; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return 3000.0f; }
  float GetIntensityAt(const cVector3&) override { return 3000.0f; }

  void SetCullMode(uint8 mode) { mStates[0] = mode; }
  void SetFillMode(uint8 mode) { mStates[1] = mode; }
  // {cull mode, fill mode}.
  const uint8* GetDrawStates() const { return mStates; }
  uint8 GetStateByte(uint32 index) const override { return index < 2 ? mStates[index] : 0; }

  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5ds"; }

 protected:
  ~cDrawStateLight() override = default;
  cLightT* NewLight() const override { return new cDrawStateLight(); }
  void CopyFieldsInto(cLightT* target) const override {
    auto* copy = static_cast<cDrawStateLight*>(target);
    copy->mStates[0] = mStates[0];
    copy->mStates[1] = mStates[1];
  }

 private:
  uint8 mStates[2] = {1, 1};
};

cIJQUnknown* SGNewEnvironmentCubeLight();
cIJQUnknown* SGNewLinearFogLight();
cIJQUnknown* SGNewDrawStateLight();
