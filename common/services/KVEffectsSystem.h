#pragma once
// What the program asks of the effects system: it makes visual effects from
// effect data files and attaches them to scene nodes. The system is supplied
// outside this program (a library that registers class 0x49822F75); the
// common system creates it by class id and every user tolerates its absence.
// The operations keep their slot order.
#include "framework/core/JQUnknown.h"

class cIJQCommandParser;

constexpr uint32 kClassKVEffectsSystem = 0x49822F75;
constexpr uint32 kIIDKVEffectsSystem = 0xC97CF5CD;

// The placement the effects system hands to the callbacks: 32-bit words.
struct sKVEffectPlacement {
  uint32 flags = 0;  // kKVPlacementHasRotation when `rotation` is set
  float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // by rows
  float scale = 1.0f;
  float translation[3] = {0, 0, 0};
};
constexpr uint32 kKVPlacementHasRotation = 2;

// The emitter record as far as the colliders read it.
struct sKVEffectEmitter {
  float radiusFactor = 1.0f;
};

// A point modifier: moves a point of an emitter.
class cIKVEffectModifier : public cIJQUnknown {
 public:
  virtual void Apply(uint32 unused, const sKVEffectPlacement& placement, float point[3]) = 0;

 protected:
  ~cIKVEffectModifier() = default;
};

// A collider: keeps particles inside a volume.
class cIKVEffectCollider : public cIJQUnknown {
 public:
  virtual uint32 GetStateSize() = 0;
  virtual void CopyState(uint32 unused0, uint32 unused1, const void* source, void* destination) = 0;
  virtual bool Collide(const sKVEffectEmitter& emitter, const sKVEffectPlacement& placement, float radius,
                       const float previous[3], float point[3], float normal[3]) = 0;
  virtual bool Reserved(uint32, uint32, uint32) = 0;
  virtual bool Clamp(const float previous[3], float point[3], float radius, float normal[3]) = 0;

 protected:
  ~cIKVEffectCollider() = default;
};

// One effect made by the effects system. The program starts and stops it,
// passes it two flags and three caller words, and attaches it to a scene
// node (SetParam kind kKVEffectParamNode; 0 detaches).
class cIKVEffect : public cIJQUnknown {
 public:
  virtual void Start(uint32 flag) = 0;
  virtual void Stop(uint32 flag) = 0;
  virtual bool IsStarted() = 0;
  // Asked only while a forced flush would drop the running effect.
  virtual bool MayDrop() = 0;
  virtual void SetFlagB(bool flag) = 0;
  virtual void SetFlagA(bool flag) = 0;
  virtual void Apply3(uint32 a, uint32 b, uint32 c) = 0;
  virtual void SetParam(uint32 kind, uintptr_t value) = 0;

 protected:
  ~cIKVEffect() = default;
};
constexpr uint32 kKVEffectParamNode = 2;

class cIKVEffectsSystem : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Shutdown() = 0;
  // Exactly one of the two paths is given.
  virtual void LoadSource(const char* configPath, const char* effectsPath) = 0;
  virtual void SetBinaryEffectsLoaded(uint32 zero, bool loaded) = 0;
  // True with a new counted instance.
  virtual bool CreateEffect(const char* name, cIKVEffect** out) = 0;
  virtual void SetZoomLevel(float level) = 0;
  virtual void RegisterCollider(const char* name, cIKVEffectCollider* collider) = 0;
  virtual void RegisterModifier(const char* name, cIKVEffectModifier* modifier) = 0;
  virtual cIJQCommandParser* GetCommandParser() = 0;

 protected:
  ~cIKVEffectsSystem() = default;
};
