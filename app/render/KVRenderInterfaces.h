#pragma once
// The render extras' interfaces: the whole render-target texture manager
// interface (the common system knows only its first two operations), the
// effects extension of a model's node and the pool water.
#include <vector>

#include "common/services/KVCommonSystem.h"
#include "framework/core/JQString.h"

class cJQOStream;
class cJQIStream;
class cShapeRefNode;

// The framework's message-listener interface id.
constexpr uint32 kIIDKVMessageListenerPart = 0x452294AA;

// ---------------------------------------------------------------- render-target pages

// A rectangle handed out by the manager: its page and the slot on that page.
struct sKVRenderTargetSlot {
  sint32 page = -1;
  sint32 slot = -1;
};

// The page types: 0 to 2 sized by the request (a lower type serves the
// higher ones of these three), 3 and 4 the size of the back buffer.
enum eKVRenderTargetPageType : sint32 {
  kKVPageColour32 = 0,
  kKVPageColour16 = 1,
  kKVPageColour8 = 2,
  kKVPageScreen = 3,
  kKVPageScreenStencil = 4,
};

class cIKVRenderTargetTextureManagerFull : public cIKVRenderTargetTextureManager {
 public:
  // {-1, -1} when nothing could be allocated.
  virtual sKVRenderTargetSlot Allocate(sint32 width, sint32 height, sint32 type) = 0;
  // False for a page out of range or without live rectangles, and for a slot
  // the page did not hand out.
  virtual bool Free(sint32 page, sint32 slot) = 0;
  // The page texture's handle number; -1 out of range or without live rectangles.
  virtual sint32 GetPageTexture(sint32 page) = 0;
  virtual bool GetUVRect(sint32 page, sint32 slot, float min[2], float max[2]) = 0;
  // {x0, y0, x1, y1} in pixels.
  virtual bool GetRect(sint32 page, sint32 slot, sint32 rect[4]) = 0;

 protected:
  ~cIKVRenderTargetTextureManagerFull() = default;
};

// ---------------------------------------------------------------- effects extension

constexpr uint32 kClassKVEffectsExtension = 0xABB263DA;
constexpr uint32 kIIDKVEffectsExtension = 0x0BB263D5;

// The effect actions of ExecuteAction.
enum eKVEffectAction : sint32 {
  kKVEffectStart = 0,
  kKVEffectStop = 1,
  kKVEffectRestart = 2,
  kKVEffectRemove = 3,
  kKVEffectFireAndForget = 4,
};

// Group 1 marks run-time effects: never written, never flushed. Group 0 in
// the filters means every group.
constexpr uint32 kKVEffectGroupAll = 0;
constexpr uint32 kKVEffectGroupRunTime = 1;

class cIKVEffectsExtension : public cIJQUnknown {
 public:
  virtual void UpdateName() = 0;
  virtual bool ExecuteAction(sint32 kind, const char* effectName, const char* boneName, uint32 group, uint32 id) = 0;
  // The instance (the extension holds the reference) or null.
  virtual cIKVEffect* AddEffect(uint32 group, const char* effectName, const char* boneName, uint32 id) = 0;
  virtual bool GetIdsForBone(const char* boneName, std::vector<uint16>& out) = 0;
  virtual bool RemoveInstance(cIKVEffect* instance) = 0;
  virtual bool RemoveEffect(const char* effectName, const char* boneName, uint32 id) = 0;
  // No reference added; a null bone name is the empty one.
  virtual cIKVEffect* FindEffect(const char* effectName, const char* boneName, uint32 id) = 0;
  virtual void StopEffects(bool remove, uint32 group) = 0;
  virtual void RemoveEffects(uint32 group) = 0;
  virtual void Flush(bool force) = 0;
  virtual void SetInstanceFlagA(bool flag) = 0;
  virtual void SetInstanceFlagB(bool flag) = 0;
  virtual void ApplyToAll(uint32 a, uint32 b, uint32 c) = 0;
  virtual void SetParamOfAll(uint32 kind, uintptr_t value) = 0;
  virtual void UnbindEffects() = 0;
  virtual void RebindEffects() = 0;
  virtual bool IsBound() = 0;
  virtual bool AnyStarted() = 0;
  virtual bool Read(cJQIStream& stream) = 0;
  virtual bool Write(cJQOStream& stream) = 0;
  virtual void SetDebugEffect(bool flag) = 0;
  virtual void SetTraceLevel(sint32 level) = 0;

 protected:
  ~cIKVEffectsExtension() = default;
};

// ---------------------------------------------------------------- pool water

constexpr uint32 kClassKVPoolWater = 0x4C181525;
constexpr uint32 kIIDKVPoolWater = 0x4C18151D;
// The splash message: x and y (unsigned), strength and rings (signed), all
// in hundredths.
constexpr uint32 kMsgPoolWaterSplash = 0x4C8EDBE5;

// The wave simulation's tuning, in this order.
struct sKVPoolWaterParameters {
  float waveSpeed = 30.0f;
  float dampingScale = 0.01f;
  float dampingSharpness = 100.0f;
  float restThreshold = 0.01f;
  float splashFactor = 0.25f;
};

class cIKVPoolWater : public cIJQUnknown {
 public:
  virtual bool Activate() = 0;
  virtual bool Deactivate() = 0;
  virtual void SetSize(sint32 width, sint32 depth) = 0;
  virtual void SetType(sint32 type) = 0;
  virtual void SetSimulationParameters(const sKVPoolWaterParameters& parameters) = 0;
  virtual void Rebuild() = 0;
  virtual void AdvanceSimulation(float seconds) = 0;
  virtual void AddSplash(sint32 column, sint32 row, float strength, sint32 rings) = 0;
  // No reference added.
  virtual cShapeRefNode* GetRootNode() = 0;

 protected:
  ~cIKVPoolWater() = default;
};
