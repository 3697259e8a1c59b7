#pragma once
// The common system service: at start it registers the texture recipe's
// class with the scene graph, creates and owns the camera manager, the
// effects system and the render-target texture manager (each by class id,
// each skipped when it cannot be made), feeds the effects system its data
// files, its command set, a point modifier and three room colliders; through
// cIKVCommonSystem it hands those objects out, collects texture keys under a
// scene node, issues running numbers, reads and writes values under the
// game's registry keys and reports the region and installed versions.
#include <atomic>

#include "common/services/KVEffectsSystem.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQPropertyMap.h"
#include "persist/KVCommonSystemIf.h"

constexpr uint32 kClassKVCommonSystem = 0x4AF76D96;
constexpr sint32 kKVCommonSystemPriority = -999999;

// The first operations of the owned objects' interfaces (each object's module
// carries the rest of its interface after these).
constexpr uint32 kClassKVCameraManager = 0x6AFA13BE;
constexpr uint32 kIIDKVCameraManager = 0x8AFA11D4;
class cIKVCameraManager : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;

 protected:
  ~cIKVCameraManager() = default;
};
constexpr uint32 kClassKVRenderTargetTextureManager = 0xED0E4590;
constexpr uint32 kIIDKVRenderTargetTextureManager = 0xED0E458A;
class cIKVRenderTargetTextureManager : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;

 protected:
  ~cIKVRenderTargetTextureManager() = default;
};

// Data folders of the effects data: "Effects/" under "Res/" and its
// "config.pfx".
constexpr uint32 kDataFolderEffects = 0xEC9F78AA;
constexpr uint32 kDataFileEffectsConfig = 0xAC9F786B;

// The edition codes of "Region" (a CD and a DVD code per regional edition)
// and the code GetRegion gives when the value is missing.
struct sKVEditionCodes {
  const char* cd;
  const char* dvd;
};
extern const sKVEditionCodes kKVEditionCodes[6];
extern const char* const kKVDefaultRegion;

// The two collision switches the room colliders read; true from program load.
AnyBoolean& KVFloorCollisionSwitch();
AnyBoolean& KVWallCollisionSwitch();

// The point modifier "pinToFloor": puts a point of an emitter onto the floor
// plane (height 0 in world space).
class cKVPinToFloorModifier final : public cIKVEffectModifier, public cJQRefCountMT {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  void Apply(uint32 unused, const sKVEffectPlacement& placement, float point[3]) override;
};

// The room colliders: the room is the box above the floor (height 0), below
// the ceiling (height 3.0) and on the positive side of the two wall planes
// through the origin; one contact at most is resolved per call.
enum class eKVRoomColliderKind { kWallsAndFloors, kWalls, kFloors };
class cKVRoomCollider final : public cIKVEffectCollider, public cJQRefCountMT {
 public:
  explicit cKVRoomCollider(eKVRoomColliderKind kind) : mKind(kind) {}
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  uint32 GetStateSize() override { return 56; }
  void CopyState(uint32, uint32, const void* source, void* destination) override;
  bool Collide(const sKVEffectEmitter& emitter, const sKVEffectPlacement& placement, float radius,
               const float previous[3], float point[3], float normal[3]) override;
  bool Reserved(uint32, uint32, uint32) override { return false; }
  bool Clamp(const float previous[3], float point[3], float radius, float normal[3]) override;

 private:
  eKVRoomColliderKind mKind;
};

// Local space of an emitter to world space and back (rotation when flagged,
// then the uniform scale, then the translation).
void KVPlacementToWorld(const sKVEffectPlacement& placement, const float in[3], float out[3]);
void KVPlacementToLocal(const sKVEffectPlacement& placement, const float in[3], float out[3]);

class cKVCommonSystem final : public cJQSystemService, public cIKVCommonSystem {
 public:
  cKVCommonSystem();
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  cIKVCameraManager* GetCameraManager() override { return mpCameraManager; }
  cIKVEffectsSystem* GetEffectsSystem() override { return mpEffectsSystem; }
  cIKVRenderTargetTextureManager* GetRenderTargetTextureManager() override { return mpTextureManager; }
  bool CollectTextureKeys(cIJQUnknown* object, std::vector<cJQResourceKey>& out) override;
  uint32 NewId() override;
  bool IsIdIssued(uint32 id) override;
  bool GetMachineDword(const char* name, uint32& out, const char* subkey = nullptr) override;
  bool GetMachineString(const char* name, cIJQString& out, const char* subkey = nullptr) override;
  bool GetUserString(const char* name, cIJQString& out, const char* subkey = nullptr) override;
  bool SetUserString(const char* name, const char* value, const char* subkey = nullptr) override;
  bool GetRegion(cIJQString& out) override;
  sint32 GetEditionIndex() override;
  bool GetInstalledVersions(cIJQString& out) override;

  // The id counter (tests start it near the wrap).
  void SetIdCounter(uint32 value) { mnIdCounter = value; }

 private:
  ~cKVCommonSystem() override;
  void StartEffects();
  void DropOwned();

  cIKVCameraManager* mpCameraManager = nullptr;
  cIKVEffectsSystem* mpEffectsSystem = nullptr;
  cIKVRenderTargetTextureManager* mpTextureManager = nullptr;
  cIJQPropertyMapString* mpProperties = nullptr;
  uint32 mnIdCounter = 1;
};

// The class factory: a new service (count 0) as its system-service interface.
cIJQUnknown* KVNewCommonSystem();
