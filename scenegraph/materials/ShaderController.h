#pragma once
// Shader controllers and the shared device objects they build on. A shared device object is
// reference counted, carries a registered flag (set by the material manager when it keeps the
// object in one of its shared sets) and answers a hash and an equality test, so that equal
// objects of all materials exist once. A shader controller is a shared device object that a
// shader (or one of its passes) drives: it validates itself against the device and the render
// shader context, records static state into a pass's state block and acts on every draw.
//
// Layers of every controller class: cSharedDeviceObjectBase (count, registered flag, the base
// interface ids), cShaderControllerBase (hash, the controller interface and the identity id =
// family id + 1, equality through the key data), then the class itself with its key data.
#include <string>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQHash.h"
#include "scenegraph/materials/ShaderDrawContext.h"

class cJQGraphic4DX9Driver;
class cJQGraphic4DeviceStateDX;

// ---- Interface ids ----
constexpr uint32 kIIDSharedDeviceObject = 0x9C544810;
constexpr uint32 kIIDShaderController = 0x2D2DF503;
// The geometry item of a pass (the clip-space rectangle) and its identity id.
constexpr uint32 kIIDShaderGeometryItem = 0x2CED4FC6;
constexpr uint32 kIdShaderGeometryItemEquals = 0x2CED4FC7;

// ---- Controller classes: class id and family interface id (identity id = family + 1) ----
struct sShaderControllerClass {
  const char* name;
  uint32 classId;
  uint32 familyId;
  // GetDynamicFlags values the class can answer: "0 or 1" is {0, 1}, a fixed value is {v, v}.
  uint8 flagsLow, flagsHigh;
};
constexpr uint32 kClsidRenderShaderContextValidator = 0x2D2F66AD;
constexpr uint32 kIIDRenderShaderContextValidator = 0x2D2F66A8;
constexpr uint32 kClsidShaderConstantsController = 0xAA60FFF1;
constexpr uint32 kIIDShaderConstantsController = 0x8A60FFEB;
constexpr uint32 kClsidRenderTargetController = 0xEC181829;
constexpr uint32 kIIDRenderTargetController = 0xEC181823;
constexpr uint32 kClsidFFModelTransformController = 0xCA0CA1D9;
constexpr uint32 kIIDFFModelTransformController = 0xCA0CA1D4;
constexpr uint32 kClsidFFScaleModelTransformController = 0xAB94424B;
constexpr uint32 kIIDFFScaleModelTransformController = 0x8B94423F;
constexpr uint32 kClsidFFTextureMatrixController = 0x8AA6D94B;
constexpr uint32 kIIDFFTextureMatrixController = 0x8AA6D940;
constexpr uint32 kClsidFFDepthOffsetController = 0xCD30A7C0;
constexpr uint32 kIIDFFDepthOffsetController = 0xAD30A7B6;
constexpr uint32 kClsidFFLightingController = 0xEC0819AE;
constexpr uint32 kIIDFFLightingController = 0x4A0B687A;
constexpr uint32 kClsidFFMaterialController = 0x89FF754B;
constexpr uint32 kIIDFFMaterialController = 0x69FF7545;
constexpr uint32 kClsidNonStandardLightController = 0x4C168C03;
constexpr uint32 kIIDNonStandardLightController = 0x4C168BFE;
constexpr uint32 kClsidColorScalarController = 0x2A8B1E9B;
constexpr uint32 kIIDColorScalarController = 0x2A8B1E97;
constexpr uint32 kClsidAnimatedAlphaColorScalarController = 0x9CB89AB9;
constexpr uint32 kIIDAnimatedAlphaColorScalarController = 0xFCB89AB2;
constexpr uint32 kClsidLightRadianceColorScalarController = 0x0BA655E3;
constexpr uint32 kIIDLightRadianceColorScalarController = 0x0BA655DE;
constexpr uint32 kClsidTextureMatrixAnimationController = 0x1C992C0E;
constexpr uint32 kIIDTextureMatrixAnimationController = 0xBC992C0A;
constexpr uint32 kClsidTextureTileAnimationController = 0x7CA91C19;
constexpr uint32 kIIDTextureTileAnimationController = 0xFCA91C0C;
constexpr uint32 kClsidForceDepthTestFailController = 0xAD081810;
constexpr uint32 kIIDForceDepthTestFailController = 0x4D0817C1;
constexpr uint32 kClsidReflectionStencilController = 0x6DF17B6F;
constexpr uint32 kIIDReflectionStencilController = 0x6DF17B79;
constexpr uint32 kClsidNotifyStringController = 0x2C4CC940;
constexpr uint32 kIIDNotifyStringController = 0x2C4CC946;

constexpr uint32 kShaderControllerClassCount = 18;
extern const sShaderControllerClass kShaderControllerClasses[kShaderControllerClassCount];
// The table row of a class id, or null.
const sShaderControllerClass* FindShaderControllerClass(uint32 classId);

// Dynamic flags (GetDynamicFlags).
constexpr uint32 kControllerDynamicPerDraw = 1;
constexpr uint32 kControllerDynamicRestore = 2;

// ---- Hash helpers ----
// One word mixed (Wang's integer hash).
inline uint32 HashUInt32(uint32 value) { return HashInt32(value); }
// Two 32-bit hashes mixed into one: the low 32 bits of the 64-bit mix of a:b.
inline uint32 HashCombine(uint32 a, uint32 b) { return HashInt64To32(b, a); }
// A pointer's hash: (pointer / 4) x 0x9E3779B1, low 32 bits.
inline uint32 HashPointer(const void* p) {
  return static_cast<uint32>((reinterpret_cast<uintptr_t>(p) / 4) * 0x9E3779B1u);
}

// ---- Validation trace ----
// Writes one "Shader validation" log line (level 4) from the given source name. The text is
// also appended to the capture string while one is set (tests).
void ShaderValidationTrace(const char* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShaderSetValidationTraceCapture(std::string* capture);

// The periodic wave of the animated controllers: x = a * c + b; kind 0 sawtooth frac(x),
// 1 triangle |frac(x) - 0.5| * 2, 2 sine (sin(x * 2 pi) + 1) / 2, any other kind 0.
float EvaluateWave(uint32 kind, float a, float b, float c);

// ---- Shared device objects ----
// Slots 0-7 of every shared device object (controllers, shaders, geometry items).
class cISharedDeviceObject : public cIJQUnknown {
 public:
  virtual void ReleaseDeviceResources() = 0;
  virtual void SetRegistered(bool registered) = 0;
  virtual bool IsRegistered() = 0;
  virtual uint32 GetHash() = 0;
  virtual bool IsEqual(cISharedDeviceObject* other) = 0;

 protected:
  ~cISharedDeviceObject() = default;
};

// The lowest layer: the reference count (0 after construction) and the registered flag. It
// answers 1, kIIDSharedDeviceObject and the family id, each adding a reference. The last
// Release of a registered object first asks the material manager's shared-object registry to
// drop it, then destroys it.
template <class tInterface>
class cSharedDeviceObjectBase : public tInterface {
 public:
  explicit cSharedDeviceObjectBase(uint32 familyId) : mnFamilyId(familyId) {}
  cSharedDeviceObjectBase(const cSharedDeviceObjectBase&) = delete;
  cSharedDeviceObjectBase& operator=(const cSharedDeviceObjectBase&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  void ReleaseDeviceResources() override {}
  void SetRegistered(bool registered) override { mbRegistered = registered; }
  bool IsRegistered() override { return mbRegistered; }

  uint32 GetFamilyId() const { return mnFamilyId; }
  uint32 GetRefCount() const { return mnRefCount; }

 protected:
  virtual ~cSharedDeviceObjectBase() = default;

  uint32 mnRefCount = 0;
  bool mbRegistered = false;
  uint32 mnFamilyId;
};

// ---- Shader controllers ----
class cIShaderController : public cISharedDeviceObject {
 public:
  // The class's checks and device set-up against the capabilities and the render shader
  // context; on success the hash is stored. Verbose: each failed check traces one line.
  virtual bool InitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                              bool hardwareVP, bool verbose) = 0;
  virtual void RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext& context) = 0;
  virtual uint32 GetDynamicFlags() = 0;
  virtual void Apply(cViewContext* context, const cRenderPart* item) = 0;
  virtual void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) = 0;
  virtual void Restore(cViewContext* context) = 0;

 protected:
  ~cIShaderController() = default;
};

// The middle layer: the hash (0 after construction), the controller interface (adds a
// reference) and the identity id (family + 1, no reference). A class supplies its own checks
// (OnInitDeviceResourcesAndValidate) and its key data (KeyDataHash, KeyDataEquals).
class cShaderControllerBase : public cSharedDeviceObjectBase<cIShaderController> {
 public:
  explicit cShaderControllerBase(uint32 familyId) : cSharedDeviceObjectBase(familyId) {}

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetHash() override { return mnHash; }
  bool IsEqual(cISharedDeviceObject* other) override;
  bool InitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                      bool hardwareVP, bool verbose) final;
  void RecordStaticState(cJQGraphic4DeviceStateDX*, const cRenderShaderContext&) override {}
  uint32 GetDynamicFlags() override { return 0; }
  void Apply(cViewContext*, const cRenderPart*) override {}
  void ApplyForValidation(cJQGraphic4DeviceStateDX*, const cRenderShaderContext&) override {}
  void Restore(cViewContext*) override {}

  uint32 GetIdentityId() const { return mnFamilyId + 1; }
  // HashBytes of the key data with seed 0 by default; 0 for a class without key data.
  virtual uint32 KeyDataHash() const { return 0; }
  // `other` is of the same class (it answered the identity id).
  virtual bool KeyDataEquals(const cShaderControllerBase& /*other*/) const { return true; }

 protected:
  virtual bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* /*caps*/,
                                                const cRenderShaderContext& /*context*/, bool /*hardwareVP*/,
                                                bool /*verbose*/) {
    return true;
  }

  uint32 mnHash = 0;
};

// ---- Geometry items ----
// An object a pass draws instead of the draw item (the clip-space rectangle): it supplies the
// render shader context and the draw item that replace the caller's.
class cIShaderGeometryItem : public cISharedDeviceObject {
 public:
  // The substitute item, filled from `item`; valid until the next call.
  virtual const cRenderPart* MakeDrawItem(const cRenderPart* item, const cViewContext* context) = 0;
  virtual cRenderShaderContext* MakeKey(cRenderShaderContext* out, const cRenderShaderContext& key) = 0;

 protected:
  ~cIShaderGeometryItem() = default;
};

#include "scenegraph/materials/SharedObjectRegistry.h"

template <class tInterface>
bool cSharedDeviceObjectBase<tInterface>::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDSharedDeviceObject || iid == mnFamilyId) {
    *out = static_cast<tInterface*>(this);
    AddRef();
    return true;
  }
  *out = nullptr;
  return false;
}

template <class tInterface>
uint32 cSharedDeviceObjectBase<tInterface>::Release() {
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  if (mbRegistered) UnregisterSharedDeviceObject(this);
  delete this;
  return 0;
}
