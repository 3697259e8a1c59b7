#pragma once
// The locomotion node: made by the locomotion controller for one path entry,
// it lays the character's locomotion clips out along the path as clip
// players (a start, gait cycles, turns, a stop and an idle clip), gives the
// path entry its speed profile (time map) and weight envelope, updates the
// players every pass and can cut a running walk short.
#include <vector>

#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/LocomotionClipPlayer.h"
#include "anim/runtime/LocomotionClipSet.h"

constexpr uint32 kClsidLocomotionNodeClass = 0xBC15313F;
// No speed ramp on a player.
constexpr float kLocomotionNoRamp = 3.4028235e38f;

// Every setting CreatePlayer hands a new player, in the order of its
// arguments.
struct sLocomotionPlayerArgs {
  cIJQUnknown* mainClip = nullptr;
  cIJQUnknown* secondClip = nullptr;
  float start = 0.0f, end = 0.0f;
  float startPhase = 0.0f, endPhase = 1.0f;
  sint32 loopCount = 1;
  float mainWeight = 1.0f, secondWeight = 0.0f;
  float weightScale = 1.0f;
  float distanceAtStart = 0.0f, distanceAtEnd = 0.0f;
  float rampStart = kLocomotionNoRamp;
  float origin1 = 0.0f, origin2 = 0.0f;
  bool mirrored = false;
  float entryValue = 0.0f;
  float rampLength = 0.0f, rampSpeed1 = 0.0f, rampSpeed2 = 0.0f, rampTime = 0.0f;
};

// One FindClipPair answer.
struct sLocomotionClipPair {
  cIJQUnknown* clip1 = nullptr;  // held by the clip set
  cIJQUnknown* clip2 = nullptr;
  float value = 1.0f;
  float distance1 = 0.0f, distance2 = 0.0f;
  sint32 mirrored = 0;
};

class cLocomotionNode final : public cAnimControllerNode, public cILocomotionNode, public cILocomotionSpeedSource {
 public:
  cLocomotionNode();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimControllerNode::AddRef(); }
  uint32 Release() override { return cAnimControllerNode::Release(); }

  void UpdateNode(sint32 tick) override;
  void ShiftTime(sint32 delta) override;
  // The plan of the whole walk.
  bool Bind() override;
  void Unbind(bool detachOutlets) override;

  // cILocomotionNode
  void StopLocomotion(bool withStopClip, bool thenIdle) override;
  void ResetLocomotion() override;

  // What the players read from their speed source: the queue's scale, at
  // which the plan took every clip distance.
  float GetLocomotionSpeed() override;

  virtual void StopAllPlayers();
  virtual void ClearGaits();
  // The clip pair of the kind for the wanted turn at the phase; returns the
  // turn found (a multiple of 45 degrees). The pair keeps its values when
  // the set has no such clip.
  virtual float FindClipPair(float scale, uint32 kind, float wantedTurn, float phase, sLocomotionClipPair& pair);
  static bool TransitionSpeedRatio(cIJQUnknown* clip1, cIJQUnknown* clip2, float distance, float low, float high,
                                   float* ratio);
  static bool TransitionDistancesAtSpeeds(cIJQUnknown* clip1, cIJQUnknown* clip2, float speedA, float speedB,
                                          float* distanceA, float* distanceB);
  static bool BlendFactorAtSpeed(cIJQUnknown* clip1, cIJQUnknown* clip2, float speed, float* factor);
  virtual bool TurnInPlace(cIChoreoEntry* entry, float scale, float distance, float phase);
  virtual bool TurnTo(cIChoreoEntry* entry, float scale, float start, float distance, const cVector3* direction);
  // A new player (no reference for the caller: the node holds it), or null
  // when the class cannot be made.
  virtual cLocomotionClipPlayer* CreatePlayer(const sLocomotionPlayerArgs& args);
  virtual cLocomotionClipPlayer* CreateGaitPlayers(cLocomotionClipPlayer* player, float start, float end,
                                                   bool mirrored);
  virtual void ArrangePlayers(bool linkToCycle);

  void SetClipSet(cLocomotionClipSet* set) { mpClipSet = set; }
  cLocomotionClipSet* GetClipSet() const { return mpClipSet.get(); }
  sint32 PlayerCount() const { return sint32(mPlayers.size()); }
  cLocomotionClipPlayer* GetPlayer(sint32 index) const {
    return index >= 0 && size_t(index) < mPlayers.size() ? mPlayers[size_t(index)].get() : nullptr;
  }
  sint32 GetTime() const { return mnTime; }
  float GetGaitWeight(sint32 i) const { return i >= 0 && i < kLocomotionGaits ? mGaitWeights[i] : 0.0f; }
  void SetGaitWeight(sint32 i, float w) {
    if (i >= 0 && i < kLocomotionGaits) mGaitWeights[i] = w;
  }
  void SetGaitLayerClip(sint32 i, cIJQUnknown* clip) {
    if (i >= 0 && i < kLocomotionGaits) mGaitLayerClips[i] = clip;
  }
  float GetBlendWindow() const { return mfBlendWindow; }
  void SetBlendWindow(float w) { mfBlendWindow = w; }
  sint32 GetIdleClipIndex() const { return mnIdleClip; }
  sint32 GetSecondIdleClipIndex() const { return mnSecondIdleClip; }
  void SetIdleClipIndices(sint32 idle, sint32 second) {
    mnIdleClip = idle;
    mnSecondIdleClip = second;
  }

 protected:
  ~cLocomotionNode() override;

 private:
  // The played entry's path face (no reference), or null.
  cIChoreoPathEntry* PathEntry();
  // The locomotion controller's clip set, or null.
  cLocomotionClipSet* ControllerClipSet();

  std::vector<cJQRefPtr<cLocomotionClipPlayer>> mPlayers;
  // Players that UpdateNode stopped: never updated again, so they make no
  // new entries.
  std::vector<bool> mStopped;
  sint32 mnTime = kTimeMin;
  cJQRefPtr<cLocomotionClipSet> mpClipSet;
  sint32 mnIdleClip = -1;
  sint32 mnSecondIdleClip = -1;
  float mGaitWeights[kLocomotionGaits] = {};
  cJQRefPtr<cIJQUnknown> mGaitLayerClips[kLocomotionGaits];
  float mfBlendWindow = 0.2f;
};

cIJQUnknown* NewLocomotionNode();
