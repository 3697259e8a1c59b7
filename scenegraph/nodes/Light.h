#pragma once
// Lights ("_lght" resources): what a light source is (type, colour, scale
// factors, falloff, range, cone) without a position. A light reference node
// places a light in a tree; several nodes may share one light. The display
// list and the shader set-up read lights through cILight (and, for the
// shader controllers' values, through cIShaderLight in light space).
//
// Layers: cReferentNode > cILight > cLightT (the "_lght" resource part, the
// stored cLightT block, the attribute table with "BoundsUpdated") >
// cStandardLightBase (group, colour, scales, "LightDependentAttributesChanged")
// > ambient, directional, point and spot lights. The effect lights
// (environment cube, linear fog, draw state) sit directly on cLightT
// (LightEffects.h).
#include <string>

#include "math/SolidVolumes.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/ShaderLights.h"
#include "scenegraph/nodes/RenderableNode.h"


// The float property of the property service under `name`, or `fallback`
// when there is none. Tests hand over a property map of their own (null goes
// back to the service's).
float SGLightsPropertyFloat(const char* name, float fallback);
uint32 SGLightsPropertyUint32(const char* name, uint32 fallback);
// A switch of the property service: a boolean property (as the application's
// options hold their switches), else a number (not 0 is on), else `fallback`.
bool SGLightsPropertySwitch(const char* name, bool fallback);
class cIJQPropertyMapString;
void SGLightsProvideProperties(cIJQPropertyMapString* properties);

// Red, green and blue of colour x diffuse scale, relative specular scale,
// falloff rate, range, cone angle, cone penumbra (zeros where a class has
// none).
struct cLightParameters {
  float values[8] = {};
};

class cStandardLightBase;

class cILight : public cReferentNode {
 public:
  // The name of a light type code: "ambient" ... "drawState", "user0" to
  // "user4" for 7 to 11 (the shader validator's table), "UNKNOWN" for any
  // other code.
  static const char* GetLightTypeName(uint32 type);

  // The light itself for standard lights; null for the effect lights.
  virtual cStandardLightBase* GetStandardLight() = 0;
  virtual uint32 GetLightType() = 0;
  // Sphere (point) or aligned cone (spot) in light space; null: unbounded.
  virtual cISolidVolume* GetBoundingVolume() = 0;
  // The largest strength at the sample points of `box` carried into light
  // space by `toLight`.
  virtual float GetMaxIntensity(const cBoundingBox& box, const cTransform& toLight) = 0;
  // The strength at a point of light space.
  virtual float GetIntensityAt(const cVector3& p) = 0;

  // The stored form of the class (its header first).
  virtual bool Read(cISGResourceReader& in, cIJQPersistReader* reader) = 0;
  virtual bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) = 0;
  virtual cSGClassDescriptor GetClassDescriptor() const = 0;

 protected:
  ~cILight() override = default;
};

class cLightT : public cILight, public cIShaderLight {
 public:
  // kIIDLight and kIIDReferentNode with the light, the resource ids with the
  // resource part, then the object-graph ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // A new object of the class with the object-graph part and every field
  // copied (derived values and bounds included); no event is sent.
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;
  cSGResource* GetPersistResource() override { return &mResource; }
  cSGResource& GetResourcePart() { return mResource; }

  cStandardLightBase* GetStandardLight() override { return nullptr; }
  cISolidVolume* GetBoundingVolume() override { return nullptr; }

  uint32 GetPersistClassId() override { return GetClassDescriptor().mnClassId; }
  cIJQPersistObject* GetOwnerResource() override { return mResource.GetPersistObject(); }
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;

  // The class's short type tag under which the persist system files its
  // records.
  virtual const char* GetTypeTag() const = 0;

  // cIShaderLight in light space: the light sits at the origin and looks
  // along -z (its orientation's third column is +z). Zeros where the class
  // has no such value.
  void GetColor(const cRenderPart* item, float out[3]) const override;
  float GetSpecularScale() const override { return 0.0f; }
  float GetFalloffRate() const override { return 0.0f; }
  float GetRange() const override { return 10000.0f; }
  float GetConeAngle() const override { return 0.0f; }
  float GetPenumbra() const override { return 0.0f; }
  void GetDirection(const cRenderPart* item, float out[3]) const override;
  void GetPosition(const cRenderPart* item, float out[3]) const override;

  // {"cLightT", 0, 1}, the resource block, the referent block.
  bool ReadLightT(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteLightT(cISGResourceWriter& out, cIJQPersistWriter* writer);

 protected:
  ~cLightT() override = default;
  // A new object of the same class with its defaults.
  virtual cLightT* NewLight() const = 0;
  // The class's fields into `target` (a new object of the same class).
  virtual void CopyFieldsInto(cLightT* target) const = 0;
  // The resource part's extra operation: recomputes the derived values and
  // announces the change. Nothing here.
  virtual void UpdateDerived() {}

  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cLightT& light) : mLight(light) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mLight.AddRef(); }
    uint32 Release() override { return mLight.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override { return mLight.ReadObject(reader); }
    bool WriteObject(cIJQPersistWriter* writer) override { return mLight.WriteObject(writer); }
    cSGClassDescriptor GetClassDescriptor() const override { return mLight.GetClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_lght"; }
    const char* GetTypeCode() const override { return mLight.GetTypeTag(); }

   private:
    cLightT& mLight;
  };
  cResourcePart mResource{*this};
};

class cStandardLightBase : public cLightT {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  cStandardLightBase* GetStandardLight() override { return this; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return 0.0f; }
  float GetIntensityAt(const cVector3&) override { return 0.0f; }

  // Lower-cased; an empty text (or null) gives none. Sends
  // "LightDependentAttributesChanged".
  virtual void SetGroupName(const char* text);
  // Unchanged within 32 float steps per component (see ColorsEqual).
  virtual void SetColor(const cVector3& color);
  // Exact comparisons: an equal value does nothing, anything else (NaN
  // included) is stored and the derived values are recomputed.
  virtual void SetDiffuseScale(float v);
  virtual void SetRelSpecularScale(float v);
  virtual void SetFalloffRate(float) {}
  virtual void SetRange(float) {}
  virtual void UpdateDerivedValues() {}
  virtual void SetConeAngle(float) {}
  virtual void SetConePenumbra(float) {}
  // Null when there is no group.
  virtual const char* GetGroupName() const { return mGroupName.IsValid() ? mGroupName.GetString() : nullptr; }
  // The context is not used.
  virtual void GetLightParameters(cLightParameters& out, void* context) const;
  virtual cVector3 GetColor() const { return mColor; }
  virtual float GetDiffuseScale() const { return mfDiffuseScale; }
  virtual float GetRelSpecularScale() const { return mfRelSpecularScale; }
  virtual float GetConePenumbra() const { return GetPenumbra(); }
  float GetIntensity() const { return mfIntensity; }
  // The colour times the diffuse scale.
  void GetColor(const cRenderPart* item, float out[3]) const override;
  float GetSpecularScale() const override { return mfRelSpecularScale; }

  // {"cStandardLightBase", 0, 11}, the resource block, the cLightT block,
  // the group name, diffuse and relative specular scale, red, green, blue.
  // Reading takes the fields aside; the class's reader applies them (and
  // recomputes the derived values once) only when its whole record is there,
  // so that a short record leaves the light as it was.
  struct sBaseFields {
    std::string group;
    float diffuse = 0, specular = 0;
    cVector3 color;
  };
  bool ReadStandardBase(cISGResourceReader& in, cIJQPersistReader* reader, sBaseFields& out);
  void ApplyStandardBase(const sBaseFields& fields);
  bool WriteStandardBase(cISGResourceWriter& out, cIJQPersistWriter* writer);

  // Whether two floats lie within -32..31 steps of each other in the order
  // of their bit patterns (old minus new).
  static bool ColorComponentsEqual(float oldValue, float newValue);

 protected:
  ~cStandardLightBase() override = default;
  void CopyFieldsInto(cLightT* target) const override;
  void UpdateDerived() override { SendEvent(kMsgLightDependentAttributesChanged, 0, nullptr); }
  float ColorLength() const { return mColor.Length(); }

  cNameHandle mGroupName;
  float mfDiffuseScale = 0.0f;
  float mfRelSpecularScale = 1.0f;
  cVector3 mColor{0, 0, 0};
  float mfIntensity = 0.0f;
};

class cAmbientLight : public cStandardLightBase {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cAmbientLight", kClassAmbientLight, 1}; }
  uint32 GetLightType() override { return kLightAmbient; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return mfIntensity; }
  float GetIntensityAt(const cVector3&) override { return mfIntensity; }
  void GetLightParameters(cLightParameters& out, void* context) const override;
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5al"; }

 protected:
  cLightT* NewLight() const override { return new cAmbientLight(); }
  void UpdateDerived() override;
};

class cDirectionalLight : public cStandardLightBase {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cDirectionalLight", kClassDirectionalLight, 1}; }
  uint32 GetLightType() override { return kLightDirectional; }
  float GetMaxIntensity(const cBoundingBox&, const cTransform&) override { return mfIntensity; }
  float GetIntensityAt(const cVector3&) override { return mfIntensity; }
  void GetLightParameters(cLightParameters& out, void* context) const override;
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5dl"; }

 protected:
  cLightT* NewLight() const override { return new cDirectionalLight(); }
  void UpdateDerived() override;
};

// The range both point and spot lights derive: 0 when the radiance
// |colour x diffuse| does not exceed the cut-off, 10000 without falloff,
// else the distance at which 1 / (1 + k d^2) of it falls to the cut-off.
// A cut-off that is not a positive finite number is taken as 0.5.
float DeriveLightRange(const cVector3& color, float diffuseScale, float falloffRate, float cutoff);
// The property "lightRadianceRangeCutoff" (0.5 when absent or unusable).
float LightRadianceRangeCutoff();

class cPointLight : public cStandardLightBase {
 public:
  cPointLight();
  static cSGClassDescriptor ClassDescriptor() { return {"cPointLight", kClassPointLight, 5}; }
  uint32 GetLightType() override { return kLightPoint; }
  cISolidVolume* GetBoundingVolume() override { return &mSphere; }
  float GetMaxIntensity(const cBoundingBox& box, const cTransform& toLight) override;
  float GetIntensityAt(const cVector3& p) override;
  void SetFalloffRate(float v) override;
  // Range and sphere only, then "BoundsUpdated" and
  // "LightDependentAttributesChanged"; the next update derives it again.
  void SetRange(float r) override;
  void UpdateDerivedValues() override { UpdateDerived(); }
  float GetFalloffRate() const override { return mfFalloffRate; }
  float GetRange() const override { return mfRange; }
  void GetLightParameters(cLightParameters& out, void* context) const override;
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5pl"; }
  const cSphere& GetSphere() const { return mSphere.AlignedRecord(); }

 protected:
  ~cPointLight() override = default;
  cLightT* NewLight() const override { return new cPointLight(); }
  void CopyFieldsInto(cLightT* target) const override;
  void UpdateDerived() override;

  float mfFalloffRate = 0.4f;
  float mfRange = 0.0f;
  cSphereVolume mSphere;  // holds a reference of its own
};

class cSpotLight : public cStandardLightBase {
 public:
  // 0.99 pi in single precision: the widest cone.
  static constexpr float kMaxConeAngle = 3.1101768f;

  cSpotLight();
  static cSGClassDescriptor ClassDescriptor() { return {"cSpotLight", kClassSpotLight, 5}; }
  uint32 GetLightType() override { return kLightSpot; }
  cISolidVolume* GetBoundingVolume() override { return &mCone; }
  float GetMaxIntensity(const cBoundingBox& box, const cTransform& toLight) override;
  float GetIntensityAt(const cVector3& p) override;
  void SetFalloffRate(float v) override;
  void SetRange(float r) override;
  void UpdateDerivedValues() override { UpdateDerived(); }
  void SetConeAngle(float v) override;
  void SetConePenumbra(float v) override;
  float GetFalloffRate() const override { return mfFalloffRate; }
  float GetRange() const override { return mfRange; }
  float GetConeAngle() const override { return mfConeAngle; }
  float GetPenumbra() const override { return mfConePenumbra; }
  float GetCosOuterHalfAngle() const { return mfCosOuter; }
  float GetCosInnerHalfAngle() const { return mfCosInner; }
  const cAlignedCone& GetCone() const { return mCone.AlignedRecord(); }
  void GetLightParameters(cLightParameters& out, void* context) const override;
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  const char* GetTypeTag() const override { return "5sl"; }

 protected:
  ~cSpotLight() override = default;
  cLightT* NewLight() const override { return new cSpotLight(); }
  void CopyFieldsInto(cLightT* target) const override;
  void UpdateDerived() override;
  void PlaceCone();

  float mfFalloffRate = 0.4f;
  float mfRange = 0.0f;
  float mfConeAngle = 0.0f;
  float mfConePenumbra = 0.0f;
  float mfCosOuter = 0.0f;
  float mfCosInner = 0.0f;
  cAlignedConeVolume mCone;  // holds a reference of its own
};

// The light's serializable creators (the class registry's and the nodes
// director's), answering the light interface's object.
cIJQUnknown* SGNewAmbientLight();
cIJQUnknown* SGNewDirectionalLight();
cIJQUnknown* SGNewPointLight();
cIJQUnknown* SGNewSpotLight();
