/*
 * Plans a walk along a path entry as a row of overlapping clip players and runs them. Bind
 * measures the distance, picks start, cycle and stop clips from the controller's clip set and
 * solves for blends whose lengths add up to that distance. It then creates the players and gives
 * the path entry a time map and an envelope. UpdateNode advances the entry, then the players, and
 * stops chains that have faded out. StopLocomotion cuts the plan short at the current position and
 * builds a new ending. mPlayers and mStopped run in parallel and must change together.
 */
#include "anim/runtime/LocomotionNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "anim/data/AnimResource.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoQueue.h"
#include "persist/JQPersistResource.h"

namespace {

constexpr double kLocoPi = 3.14159265358979323846;
constexpr float kLocoPiF = 3.14159265358979f;
constexpr float kLoco45 = kLocoPiF / 4.0f;
constexpr float kLocoTurnTop = 2.984513f;
constexpr float kLocoEase = 233.3333f;
constexpr float kLocoSixth = 0.16666667f;
constexpr float kLocoTwoThirds = 0.6666667f;

cIAnimResource* LocoResource(cIJQUnknown* clip) {
  cIAnimResource* r = clip ? JQQuery<cIAnimResource>(clip, kIIDAnimResource) : nullptr;
  if (r) r->Release();  // the clip set holds the clip
  return r;
}
// The planner uses value 3 as the distance a clip covers; callers that need path units multiply it
// by the queue's factor.
float LocoValue3(cIJQUnknown* clip) {
  cIAnimResource* r = LocoResource(clip);
  return r ? r->GetValue3() : 0.0f;
}
// The planner uses value 5 as the common scale on which transition clips are matched to cycle
// clips.
float LocoValue5(cIJQUnknown* clip) {
  cIAnimResource* r = LocoResource(clip);
  return r ? r->GetValue5() : 0.0f;
}
float LocoPhaseForSide(cIJQUnknown* clip, bool mirrored) {
  cIAnimResource* r = LocoResource(clip);
  return r ? r->GetPhaseForSide(mirrored) : 0.0f;
}
bool LocoIsCycle(uint32 kind) { return kind >= 11 && kind <= 20; }

// w brought into [low, high] by whole turns, by floor arithmetic so that a
// huge angle takes no time; a non-finite angle counts as 0.
float LocoWindow(float w, float low, float high) {
  if (!std::isfinite(w)) return 0.0f;
  const double twoPi = 2.0 * kLocoPi;
  double x = w;
  if (x < low) x += twoPi * std::ceil((low - x) / twoPi);
  // The upper limit is applied last, so with a window narrower than a full turn the result can lie
  // just below the lower one: 3.1 in [-pi, 2.984513] becomes about -3.18.
  if (x > high) x -= twoPi * std::ceil((x - high) / twoPi);
  return float(x);
}

// Subtracts whole units while the value is above `top` (the loops counted
// up); floor arithmetic instead of one step at a time.
double LocoTakeWhole(double value, double top, sint64& loops) {
  if (!std::isfinite(value)) return top;
  if (value > top) {
    // With a value of 2.5 and a top of 1, two units go, leaving 0.5 and adding 2 to the loops. A
    // value equal to the top stays as it is, so a phase of 1 is kept and not turned into 0.
    const double steps = std::ceil(value - top);
    value -= steps;
    loops += sint64(std::min(steps, 4.0e18));
    if (value > top) {  // rounding at the edge
      value -= 1.0;
      ++loops;
    }
  }
  return value;
}

sint32 LocoLoops(sint64 n) { return sint32(std::clamp<sint64>(n, 1, std::numeric_limits<sint32>::max())); }

// The player's fields that StopLocomotion changes also go to its main entry.
void LocoEndStretch(cLocomotionClipPlayer* p, float endPhase, sint32 loops) {
  // Once the main entry exists it has its own end progress and loop count, so both places must be
  // given the same values.
  p->SetEntryValue2(endPhase);
  p->SetLoopCount(loops);
  if (cIChoreoEntry* main = p->GetMainEntry()) {
    main->SetEndProgress(endPhase);
    main->SetLoopCount(loops);
  }
}

}  // namespace

cLocomotionNode::cLocomotionNode() = default;

cLocomotionNode::~cLocomotionNode() { StopAllPlayers(); }

bool cLocomotionNode::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDLocomotionNode) {
    *out = static_cast<cILocomotionNode*>(this);
    AddRef();
    return true;
  }
  return cAnimControllerNode::QueryInterface(iid, out);
}

// Gives a borrowed pointer, or null when no entry is bound or the entry is no path entry.
cIChoreoPathEntry* cLocomotionNode::PathEntry() {
  cIChoreoPathEntry* path = mpEntry ? JQQuery<cIChoreoPathEntry>(mpEntry, kIIDChoreoPathEntry) : nullptr;
  if (path) path->Release();  // the queue holds the entry
  return path;
}

cLocomotionClipSet* cLocomotionNode::ControllerClipSet() {
  if (!mpOwner) return nullptr;
  void* face = nullptr;
  if (!mpOwner->QueryInterface(kIIDChoreoLocomotionController, &face) || !face) return nullptr;
  // The void pointer is first read as the cIChoreoController face and then cast down, so that the
  // compiler can adjust the address for the class's bases.
  auto* controller = static_cast<cChoreoLocomotionController*>(static_cast<cIChoreoController*>(face));
  cIJQUnknown* set = controller->GetClipSet();
  controller->Release();  // the queue holds it
  cLocomotionClipSet* clipSet = set ? JQQuery<cLocomotionClipSet>(set, kIIDLocomotionClipSet) : nullptr;
  if (clipSet) clipSet->Release();
  return clipSet;
}

float cLocomotionNode::GetLocomotionSpeed() {
  // The scale every clip distance of the plan was taken at: the players
  // blend their two clips by distances at this scale.
  cIChoreoQueue* queue = GetQueue();
  return queue ? queue->GetFactor() : 1.0f;
}

// ---------------------------------------------------------------- small operations

void cLocomotionNode::StopAllPlayers() {
  // Chain heads stop first, while their links are whole; the second pass reaches every player. The
  // references in mPlayers keep them all alive until the list is cleared.
  for (auto& p : mPlayers)
    if (p && !p->GetPreviousPlayer()) p->Stop();
  for (auto& p : mPlayers)
    if (p) p->Stop();
  mPlayers.clear();
  mStopped.clear();
}

void cLocomotionNode::ClearGaits() {
  for (sint32 i = 0; i < kLocomotionGaits; ++i) {
    mGaitWeights[i] = 0.0f;
    mGaitLayerClips[i].Clear();
  }
}

void cLocomotionNode::ResetLocomotion() {
  StopAllPlayers();
  ClearGaits();
}

// Looks up a clip and the next match behind it in the set, which is at least as fast. The rounded
// turn is returned even without a clip. A failed search clears only the two clip pointers, so
// callers must test clip1 before using the other fields.
float cLocomotionNode::FindClipPair(float scale, uint32 kind, float wantedTurn, float phase,
                                    sLocomotionClipPair& pair) {
  pair.clip1 = pair.clip2 = nullptr;
  float turn = 0.0f;
  if (!mpClipSet) return turn;
  sint32 mirrored = 0;
  const sint32 c = mpClipSet->FindTurnClip(kind, wantedTurn, phase, &turn, &mirrored, -1);
  if (c < 0) return turn;
  pair.mirrored = mirrored;
  pair.clip1 = mpClipSet->GetClip(c);
  pair.value = mpClipSet->GetValue(c);
  // Both distances start equal, so a pair with a single clip blends as a range of zero length.
  pair.distance1 = pair.distance2 = LocoValue3(pair.clip1) * scale;
  float ignored = 0.0f;
  sint32 ignoredMirror = 0;
  const sint32 second = mpClipSet->FindTurnClip(kind, wantedTurn, phase, &ignored, &ignoredMirror, c);
  if (second >= 0) {
    pair.clip2 = mpClipSet->GetClip(second);
    pair.distance2 = LocoValue3(pair.clip2) * scale;
  }
  return turn;
}

// Finds the blend at which two transition clips cover distance x, and where its value 5 lies
// between b and c. With distances 1 and 2, values 1 and 3 and x = 1.25, the first clip has share
// 0.75 and the value is 1.5. For b = 1 and c = 2 the ratio is then 0.5, the share of the slower
// side.
bool cLocomotionNode::TransitionSpeedRatio(cIJQUnknown* clip1, cIJQUnknown* clip2, float x, float b, float c,
                                           float* ratio) {
  if (!clip1 || !clip2 || !(b < c)) return false;
  const float f = LocoValue3(clip1), g = LocoValue3(clip2);
  if (!(g > f)) return false;
  const float t = (g - x) / (g - f);
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  const float s = t * LocoValue5(clip1) + (1.0f - t) * LocoValue5(clip2);
  if (!(b <= s && s <= c)) return false;
  if (ratio) *ratio = (c - s) / (c - b);
  return true;
}

// Gives the distances a transition pair covers when blended to match the values a and b. Only a
// true result means that both outputs hold distances, so callers must ignore them on false.
bool cLocomotionNode::TransitionDistancesAtSpeeds(cIJQUnknown* clip1, cIJQUnknown* clip2, float a, float b,
                                                  float* da, float* db) {
  if (!clip1) {
    *da = *db = 0.0f;
    return false;
  }
  const float r1 = LocoValue5(clip1);
  *da = r1;
  if (!(r1 > 0.0f) || !clip2) {
    *db = r1;
    return false;
  }
  const float r2 = LocoValue5(clip2);
  if (!(r1 < r2)) return false;
  const float h = std::clamp((r2 - a) / (r2 - r1), 0.0f, 1.0f);
  *da = LocoValue3(clip2) * (1.0f - h) + LocoValue3(clip1) * h;
  const float o = std::clamp((r2 - b) / (r2 - r1), 0.0f, 1.0f);
  *db = LocoValue3(clip2) * (1.0f - o) + LocoValue3(clip1) * o;
  return true;
}

// Returns clip1's share for value x, limited to 0 to 1: with values 1 and 3, x = 1.5 gives 0.75.
// When the pair spans no range the factor is 1, so clip1 plays alone.
bool cLocomotionNode::BlendFactorAtSpeed(cIJQUnknown* clip1, cIJQUnknown* clip2, float x, float* factor) {
  const float r1 = LocoValue5(clip1);
  if (clip1 && r1 > 0.0f && clip2) {
    const float r2 = LocoValue5(clip2);
    if (r2 > r1) {
      *factor = std::clamp((r2 - x) / (r2 - r1), 0.0f, 1.0f);
      return true;
    }
  }
  *factor = 1.0f;
  return false;
}

// Makes a player, copies the arguments and the current blend window into it and appends it to both
// lists. The returned pointer is borrowed from mPlayers and is null when creation fails. The order
// of creation matters, since ArrangePlayers reads the list from the back.
cLocomotionClipPlayer* cLocomotionNode::CreatePlayer(const sLocomotionPlayerArgs& a) {
  cJQRefPtr<cLocomotionClipPlayer> p;
  p.Attach(static_cast<cLocomotionClipPlayer*>(AnimCreateObject(kClsidLocomotionClipPlayer,
                                                                kIIDLocomotionClipPlayer)));
  if (!p) return nullptr;
  p->SetMainClip(a.mainClip);
  p->SetSecondClip(a.secondClip);
  p->SetFadeWindow(mfBlendWindow);
  p->SetStart(a.start);
  p->SetEnd(a.end);
  p->SetEntryValue1(a.startPhase);
  p->SetEntryValue2(a.endPhase);
  p->SetLoopCount(a.loopCount);
  p->SetFloat1(a.mainWeight);
  p->SetFloat2(a.secondWeight);
  p->SetWeightScale(a.weightScale);
  p->SetSpeedAtStart(a.distanceAtStart);
  p->SetSpeedAtEnd(a.distanceAtEnd);
  p->SetRampStart(a.rampStart);
  p->SetPhaseOrigin1(a.origin1);
  p->SetPhaseOrigin2(a.origin2);
  p->SetFlag1(a.mirrored);
  p->SetEntryValue(a.entryValue);
  p->SetRampLength(a.rampLength);
  p->SetRampSpeed1(a.rampSpeed1);
  p->SetRampSpeed2(a.rampSpeed2);
  p->SetRampTime(a.rampTime);
  mPlayers.push_back(p);
  mStopped.push_back(false);
  return p.get();
}

// Hangs one endless layer player behind p for each gait with a weight and a layer clip.
// SetNextPlayer gives each layer a previous player, so code that looks for chain heads skips the
// layers and they stop along with their head.
cLocomotionClipPlayer* cLocomotionNode::CreateGaitPlayers(cLocomotionClipPlayer* p, float start, float end,
                                                          bool mirrored) {
  for (sint32 i = 0; i < kLocomotionGaits && p; ++i) {
    if (!(mGaitWeights[i] > 0.0f) || !mGaitLayerClips[i]) continue;
    sLocomotionPlayerArgs a;
    a.mainClip = mGaitLayerClips[i].get();
    a.start = start;
    a.end = end;
    a.loopCount = -1;
    a.weightScale = mGaitWeights[i];
    a.mirrored = mirrored;
    cLocomotionClipPlayer* layer = CreatePlayer(a);
    if (!layer) break;
    p->SetNextPlayer(layer);
    p = layer;
  }
  return p;
}

bool cLocomotionNode::TurnInPlace(cIChoreoEntry* e, float scale, float s, float g) {
  cIChoreoPathEntry* path = e ? JQQuery<cIChoreoPathEntry>(e, kIIDChoreoPathEntry) : nullptr;
  if (!path) return false;
  path->Release();  // the caller holds the entry
  // The turn still to make is the end heading less the start heading, brought into the window so
  // that the shorter way round is normally taken.
  const float w = LocoWindow(path->GetEndHeading() - path->GetStartHeading(), -kLocoPiF, kLocoTurnTop);
  sLocomotionClipPair pair;
  FindClipPair(scale, 8, w, 0.0f, pair);
  if (!pair.clip1) return false;
  sLocomotionPlayerArgs a;
  a.mainClip = pair.clip1;
  // Start and end are the same distance, because the stretch covers no ground.
  a.start = a.end = s;
  a.startPhase = g;
  a.origin1 = a.origin2 = s;
  a.mirrored = pair.mirrored != 0;
  if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, s, s, a.mirrored);
  path->SetExitPhase(LocoPhaseForSide(pair.clip1, a.mirrored));
  path->SetTimeMap(nullptr);
  path->SetRatePerSecond(1.6f * pair.value);
  cJQRefPtr<cIBlendEnvelope> envelope;
  cIBlendEnvelope* made = nullptr;
  BuildClipBlendEnvelope(&made, pair.clip1, e->GetSpeed() * 1.6f * pair.value, 1, g, 1.0f, 0, kLocoEase, kLocoEase, 0.001f,
                         1.0f, 0.001f);
  envelope.Attach(made);
  e->SetEnvelope(envelope.get());
  e->SetWeight(0.001f);
  path->SetPathMode(1);
  return true;
}

// Covers a short move with one or two kind-9 clips whose directions lie 45 degrees apart. It
// returns false before touching the path or making a player, so Bind can go on with an ordinary
// plan.
bool cLocomotionNode::TurnTo(cIChoreoEntry* e, float scale, float s, float D, const cVector3* q) {
  cIChoreoPathEntry* path = e ? JQQuery<cIChoreoPathEntry>(e, kIIDChoreoPathEntry) : nullptr;
  if (!path || !q) {
    if (path) path->Release();
    return false;
  }
  path->Release();
  struct sCandidate {
    float weight = 0.0f;
    sLocomotionClipPair pair;
    float turn = 0.0f;
    bool used = false;
  } cand[2];
  // Zero points along +y, and a move towards -x gives +90 degrees.
  const float r = std::atan2(-q->x, q->y);
  sint32 mode = 3;
  bool mirrored = false;
  bool hasSecond = true;
  float request = r, b = 0.0f;
  for (sint32 k = 0; k < 2 && hasSecond; ++k) {
    sCandidate& c = cand[k];
    const float a = FindClipPair(scale, 9, request, 0.0f, c.pair);
    bool passedOver = false;
    // A candidate whose longer clip cannot reach D is passed over. If that is the first one, no
    // second is tried.
    if (c.pair.clip1 && !(D > c.pair.distance2)) {
      c.used = true;
      c.weight = 1.0f;
      if (c.pair.mirrored) mirrored = true;
      c.turn = mirrored ? -a : a;
      // The move is shorter than the shortest clip, so an idle clip of distance 0 takes the near
      // place. With D = 0.3 and a clip of 0.4, x below becomes 0.75: three quarters move, one
      // quarter idle.
      if (c.pair.distance1 > D) {
        mode = 2;
        c.pair.distance2 = c.pair.distance1;
        cIJQUnknown* idle = nullptr;
        if (mpClipSet) idle = mpClipSet->GetClip(mnSecondIdleClip >= 0 ? mnSecondIdleClip : mnIdleClip);
        if (idle) {
          c.pair.clip2 = c.pair.clip1;
          c.pair.clip1 = idle;
          c.pair.distance1 = 0.0f;
        } else {
          c.pair.clip2 = nullptr;
        }
      }
    } else if (c.pair.clip1) {
      passedOver = true;
    }
    if (k == 0) {
      hasSecond = false;
      if (!passedOver) {
        // The remainder picks the neighbouring direction. For 30 degrees the first search gives 0
        // and the remainder 30, so 45 is requested next.
        b = LocoWindow(r - a, -kLocoPiF, kLocoPiF);
        if (b < -0.01f) {
          request = a - kLoco45;
          hasSecond = true;
        } else if (b > 0.01f) {
          request = a + kLoco45;
          hasSecond = true;
        }
      }
    }
  }
  if (!cand[0].used && !cand[1].used) return false;
  if (cand[0].used && cand[1].used) {
    // Shares follow the remainder: 30 of 45 degrees gives the second candidate 2/3 and the first
    // 1/3.
    cand[1].weight = std::fabs(b) / kLoco45;
    cand[0].weight = 1.0f - cand[1].weight;
  }
  float speedSum = 0.0f, weightSum = 0.0f, value = 0.0f;
  bool remembered = false;
  for (sCandidate& c : cand) {
    if (!c.used || !(c.weight > 0.0f)) continue;
    const float nearD = c.pair.distance1, farD = c.pair.distance2;
    const float x = farD != nearD ? (D - nearD) / (farD - nearD) : 0.0f;
    speedSum += cLocomotionClipSet::ClipSpeed(c.pair.clip1) * (1.0f - x);
    weightSum += 1.0f - x;
    if (c.pair.clip2) {
      speedSum += cLocomotionClipSet::ClipSpeed(c.pair.clip2) * x;
      weightSum += x;
    }
    if (!remembered) {
      value = c.pair.value;
      remembered = true;
    }
    sLocomotionPlayerArgs a;
    a.mainClip = c.pair.clip1;
    a.secondClip = c.pair.clip2;
    a.start = s;
    a.end = s + D;
    a.mainWeight = 1.0f - x;
    a.secondWeight = x;
    a.weightScale = c.weight;
    a.distanceAtStart = a.distanceAtEnd = D;
    a.origin1 = s;
    a.origin2 = s + D;
    a.mirrored = mirrored;
    a.entryValue = c.turn;
    if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, s, s + D, mirrored);
    path->SetExitPhase(LocoPhaseForSide(c.pair.clip1, mirrored));
  }
  path->SetTimeMap(nullptr);
  // Without a weight to divide by, the move has no speed of its own.
  float h = weightSum != 0.0f ? speedSum / weightSum * 1.4f : 0.0f;
  // The value comes from the first candidate in use, and a value of 0 leaves the speed unscaled.
  if (value != 0.0f) h *= value;
  if (!std::isfinite(h)) h = 0.0f;
  path->SetRatePerSecond(1000.0f * h);
  cJQRefPtr<cIBlendEnvelope> envelope;
  cIBlendEnvelope* made = nullptr;
  BuildTimedBlendEnvelope(&made, D, nullptr, 1000.0f * h, e->GetSpeed(), e->GetLoopCount(), 0.0f, 1.0f, 0, kLocoEase,
                          kLocoEase, 0.001f, 1.0f, 0.001f);
  envelope.Attach(made);
  e->SetEnvelope(envelope.get());
  path->SetPathMode(mode);
  return true;
}

// Chooses which chain heads may end the walk, and ties the layers' fades to the cycle when asked.
// It must run after all players of a plan exist.
void cLocomotionNode::ArrangePlayers(bool linkToCycle) {
  float largest = -std::numeric_limits<float>::infinity();
  bool allAfterShort = true, first = true;
  cLocomotionClipPlayer* cycleHead = nullptr;
  for (size_t i = mPlayers.size(); i-- > 0;) {
    cLocomotionClipPlayer* p = mPlayers[i].get();
    if (!p || p->GetPreviousPlayer()) continue;
    const uint32 kind = cLocomotionClipSet::ClipKind(p->GetMainClip());
    // Going from the back, the last head is flagged, and further heads too as long as those seen
    // so far are of kind 9 or 10. The two blended clips of a short move can thus both qualify.
    if (first || allAfterShort) {
      p->SetFlag2(true);
      largest = std::max(largest, p->GetWeightScale());
    }
    first = false;
    allAfterShort = allAfterShort && (kind == 9 || kind == 10);
    if (linkToCycle && !cycleHead && LocoIsCycle(kind)) cycleHead = p;
  }
  // Of the flagged heads only those with the largest weight stay flagged: with shares 1/3 and 2/3
  // the second alone remains.
  for (auto& p : mPlayers)
    if (p && p->GetFlag2() && p->GetWeightScale() < largest) p->SetFlag2(false);
  if (cycleHead)
    for (auto& p : mPlayers)
      if (p && p->GetPreviousPlayer()) p->SetFadePartner(cycleHead);
}

void cLocomotionNode::UpdateNode(sint32 t) {
  if (t == mnTime) return;
  mnTime = t;
  cJQRefPtr<cIChoreoEntry> entry(mpEntry);
  if (!entry) return;
  // The entry moves first, because the players are given it in the same pass and must see its new
  // position.
  entry->Update(t);
  bool again = false;
  // Each player is held while it updates; the list is read afresh by index,
  // so that a change made meanwhile is seen and nothing is copied per pass.
  for (size_t i = 0; i < mPlayers.size(); ++i) {
    if (mStopped[i]) continue;
    cJQRefPtr<cLocomotionClipPlayer> player(mPlayers[i]);
    if (player->Update(t, this, entry.get())) again = true;
  }
  if (again)
    if (cIChoreoQueue* queue = GetQueue()) queue->Update(t, false, true, false, 2);
  const bool finished = entry->IsFinished();
  bool anyClip = false;
  for (size_t i = 0; i < mPlayers.size(); ++i) {
    cLocomotionClipPlayer* p = mPlayers[i].get();
    if (!mStopped[i] && !p->GetPreviousPlayer() && (finished || p->GetFadeOut() < 0.0f)) {
      // The whole chain goes with its head.
      std::vector<size_t> members;
      // Members are collected before the head stops, since Stop releases the links that
      // GetFirstPlayer follows.
      for (size_t j = 0; j < mPlayers.size(); ++j)
        if (j != i && !mStopped[j] && mPlayers[j]->GetFirstPlayer() == p) members.push_back(j);
      p->Stop();
      for (size_t j : members) {
        mPlayers[j]->Stop();
        mStopped[j] = true;
      }
      // Stopped players stay in the list and are only marked, so the indices gathered above remain
      // valid.
      mStopped[i] = true;
    }
  }
  for (size_t i = 0; i < mPlayers.size(); ++i)
    if (!mStopped[i] && (mPlayers[i]->GetMainClip() || mPlayers[i]->GetSecondClip())) anyClip = true;
  if (!anyClip) {
    entry->SetEndMode(2);
    entry->IsFinished();
  }
}

void cLocomotionNode::ShiftTime(sint32 delta) {
  // A time of kTimeMin is left as it is. The sum is taken in 64 bits and clamped, so a large shift
  // cannot overflow.
  if (mnTime != kTimeMin) mnTime = sint32(std::clamp<sint64>(sint64(mnTime) + delta, kTimeMin, kTimeMax));
  for (auto& p : mPlayers) p->ShiftTime(delta);
}

void cLocomotionNode::Unbind(bool detachOutlets) {
  cAnimControllerNode::Unbind(detachOutlets);
  StopAllPlayers();
  ClearGaits();
  mpClipSet.Clear();
}

// ---------------------------------------------------------------- planning

bool cLocomotionNode::Bind() {
  cIChoreoEntry* e = mpEntry;
  cIChoreoPathEntry* path = PathEntry();
  cIPath* route = path ? path->GetPath() : nullptr;
  if (!route || !GetSkeletonRoot()) return false;
  const float L = route->Length();
  // Progress counts fractions of the path and D the whole distance to walk. With length 4, one
  // loop, start 0.25 and end 1, D is (1 + 1 - 0.25 - 1) x 4 = 3.
  const float p0 = e->GetProgress(), e0 = e->GetEndProgress();
  // The endless count (-1) reads as the largest unsigned count.
  const double n = double(uint32(e->GetLoopCount()));
  const float D = float(std::max(0.0, (n + double(e0) - double(p0) - 1.0) * double(L)));
  const float s0 = p0 * L;
  const float E = std::max(0.0f, D - (1.0f - e0) * L);
  const cRigidTransform* offset = e->GetOffsetTransform();
  const float h0 = offset ? offset->mqRotation.ComputeHeading(cVector3(0, 1, 0), cVector3(1, 0, 0)) : 0.0f;
  float Hs = h0, He = h0;
  if (L > 0.0f) {
    Hs += route->HeadingAtDistance(s0);
    He += route->HeadingAtDistance(E);
  }

  mpClipSet = ControllerClipSet();
  if (!mpClipSet || mpClipSet->ClipCount() == 0) return false;
  // Either index may be -1 when the set has no such clip, so users of these fields test for that
  // first.
  mnIdleClip = mpClipSet->NextOfKind(1, -1);
  mnSecondIdleClip = mpClipSet->NextOfKind(10, -1);
  float weightSum = 0.0f;
  for (sint32 i = 0; i < kLocomotionGaits; ++i) {
    mGaitWeights[i] = path->GetGaitWeight(i);
    const sint32 layer = mpClipSet->NextOfKind(uint32(30 + i), -1);
    if (layer >= 0) mGaitLayerClips[i] = mpClipSet->GetClip(layer);
    weightSum += mGaitWeights[i];
  }
  if (weightSum > 0.0f)
    for (float& w : mGaitWeights) w /= weightSum;
  // Mode 6, the plan with cycles, is the starting assumption; the shorter plans below replace it.
  path->SetPathMode(6);
  cIChoreoQueue* queue = GetQueue();
  const float sigma = queue ? queue->GetFactor() : 1.0f;
  cIBlendEnvelope* oldMap = path->GetTimeMap();
  float v = oldMap ? oldMap->GetPeakValue() : path->GetRatePerTick();
  const bool movingIn = path->GetEntrySpeed() >= 0.0f;
  const bool movingOut = path->GetExitSpeed() >= 0.0f;
  const float entryPhase = path->GetPhase();

  // On the spot.
  if (D <= 0.0f) {
    // The result is not used: Bind succeeds even when the set has no clip for the turn.
    TurnInPlace(e, sigma, s0, movingIn ? entryPhase : 0.0f);
    path->SetPathMode(1);
    ArrangePlayers(false);
    return true;
  }
  // A short straight move that ends facing its way.
  if (!movingIn && D < 1.0f && n == 1.0) {
    cVector3 c = route->PositionAtDistance(E) - route->PositionAtDistance(s0);
    const float startHeading = path->GetStartHeading();
    if (std::fabs(c.Length() - D) < 0.02f &&
        (std::fabs(LocoWindow(He - startHeading, -kLocoPiF, kLocoTurnTop)) <= 0.01f ||
         LocoWindow(path->GetEndHeading() - startHeading, -kLocoPiF, kLocoTurnTop) == 0.0f)) {
      // Turns the displacement out of path space into the character's own, since TurnTo reads its
      // direction relative to the facing.
      cQuaternion::FromAxisAngle(cVector3(0, 0, 1), -path->GetFacing()).RotateVector(c);
      if (TurnTo(e, sigma, s0, D, &c)) {
        ArrangePlayers(false);
        return true;
      }
    }
  }

  // Transitions.
  float k = (entryPhase == 0.0f || entryPhase > 0.5f) ? 0.0f : 0.5f;
  // k is the phase key, 0 or 0.5, by which transitions are chosen so that the leading foot fits.
  // An entry phase of 0.3 gives 0.5; one of 0.7 gives 0.
  sLocomotionClipPair start, stop;
  // The turn out of the start heading applies only at the very beginning of the path; a walk
  // entered part way starts straight.
  if (!movingIn) FindClipPair(sigma, 6, p0 == 0.0f ? Hs - path->GetStartHeading() : 0.0f, k, start);
  const float endTurn = e0 == 1.0f ? path->GetEndHeading() - He : 0.0f;
  if (!movingOut) FindClipPair(sigma, 7, endTurn, k, stop);
  float dS1 = start.distance1, dS2 = start.distance2, dT1 = stop.distance1, dT2 = stop.distance2;

  // Gaits.
  sint32 slower[kLocomotionGaits], faster[kLocomotionGaits];
  float dist1[kLocomotionGaits] = {}, dist2[kLocomotionGaits] = {}, val1[kLocomotionGaits] = {},
        val2[kLocomotionGaits] = {};
  bool anyGait = false;
  for (sint32 i = 0; i < kLocomotionGaits; ++i) {
    slower[i] = faster[i] = -1;
    // Gait 0 is looked up even without weight, because it is the fallback when no other gait has a
    // clip.
    if (i != 0 && !(mGaitWeights[i] > 0.0f)) continue;
    mpClipSet->FindSpeedRange(uint32(11 + i), v, &slower[i], &faster[i]);
    if (slower[i] < 0) {
      mGaitWeights[i] = 0.0f;
      continue;
    }
    anyGait = true;
    cIJQUnknown* lo = mpClipSet->GetClip(slower[i]);
    dist1[i] = dist2[i] = LocoValue3(lo) * sigma;
    val1[i] = val2[i] = LocoValue5(lo);
    if (faster[i] >= 0) {
      cIJQUnknown* hi = mpClipSet->GetClip(faster[i]);
      dist2[i] = LocoValue3(hi) * sigma;
      val2[i] = LocoValue5(hi);
    }
  }
  // Gaits without clips have just lost their weight, so the rest are scaled again to add up to 1
  // before the averages are taken.
  weightSum = 0.0f;
  for (float w : mGaitWeights) weightSum += w;
  if (!(weightSum > 0.0f) && slower[0] >= 0) {
    mGaitWeights[0] = 1.0f;
    weightSum = 1.0f;
  }
  float D1 = 0.0f, D2 = 0.0f, V1 = 0.0f, V2 = 0.0f;
  bool startAtSpeeds = false, stopAtSpeeds = false;
  float startA = 0.0f, startB = 0.0f, stopA = 0.0f, stopB = 0.0f;
  if (weightSum > 0.0f) {
    for (sint32 i = 0; i < kLocomotionGaits; ++i) {
      mGaitWeights[i] /= weightSum;
      D1 += mGaitWeights[i] * dist1[i];
      D2 += mGaitWeights[i] * dist2[i];
      V1 += mGaitWeights[i] * val1[i];
      V2 += mGaitWeights[i] * val2[i];
    }
    startAtSpeeds = TransitionDistancesAtSpeeds(start.clip1, start.clip2, V1, V2, &startA, &startB);
    stopAtSpeeds = TransitionDistancesAtSpeeds(stop.clip1, stop.clip2, V1, V2, &stopA, &stopB);
  }

  // Too short for cycles, or cycles.
  const float Slo = dS1 + dT1, Shi = dS2 + dT2;
  float b = 1.0f, u = 0.0f, f = 1.0f, g = 1.0f, slack = 0.0f;
  double K = 0.0, J = 0.0;
  float dS = dS1, dT = dT1, W = D1, vg = V1;
  sint32 mode = 6;
  // Start and stop alone can cover D, so no full cycles are planned. A walk that comes in moving
  // has no start clip and does not take this branch.
  if (!movingIn && 0.9f * Shi >= D) {
    mode = 5;
    path->SetPathMode(5);
    // f is the share of the shorter clips. With sums 1 and 2 and D = 1.25, f is 0.75 and the
    // blended lengths give 0.75 x 1 + 0.25 x 2 = 1.25 again.
    f = Slo >= Shi ? 1.0f : std::min(1.0f, 1.0f - (D - Slo) / (Shi - Slo));
    g = f;
    b = u = 0.0f;
    dS = f * dS1 + (1.0f - f) * dS2;
    dT = g * dT1 + (1.0f - g) * dT2;
    float qS = 0.0f, qT = 0.0f;
    if (D >= Slo) {
      if (TransitionSpeedRatio(start.clip1, start.clip2, dS, V1, V2, &qS) &&
          TransitionSpeedRatio(stop.clip1, stop.clip2, dT, V1, V2, &qT)) {
        // Both transitions fit the cycles' range, so b and u add up to 1 and cycle players are
        // made as well. While both are 0, none are.
        b = (qS + qT) / 2.0f;
        u = 1.0f - b;
        W = D2 * u + D1 * b;
        vg = V2 * u + V1 * b;
      }
    } else {
      // Share the distance between start and stop as their lengths do; with
      // no length to share by, the stop takes it.
      dS = dT + dS > 0.0f ? dS * D / (dT + dS) : 0.0f;
      dT = D - dS;
    }
  } else if (anyGait) {
    if (startAtSpeeds) {
      dS1 = startA;
      dS2 = startB;
    }
    if (stopAtSpeeds) {
      dT1 = stopA;
      dT2 = stopB;
    }
    const double R = double(D) - dS2 - dT2;
    double o = 0.0, h = 0.0;
    if (movingIn) {
      // The part of a cycle up to the next half mark: an entry phase of 0.3 gives 0.7 and then
      // 0.2, which leads to 0.5.
      o = 1.0 - entryPhase;
      if (o >= 0.5) o -= 0.5;
    }
    if (movingOut) {
      h = path->GetExitPhase();
      if (!std::isfinite(h)) h = 0.0;
      if (h >= 0.5) h -= 0.5 * (std::floor((h - 0.5) / 0.5) + 1.0);
      if (h >= 0.5) h -= 0.5;
    }
    // Without a cycle distance no half cycle fits.
    double N = D2 > 0.0f ? std::ceil(std::max(0.0, (R - (h + o) * D2) / (0.5 * D2))) : 0.0;
    // Half cycles are rounded up at the faster clips' distance, so the plan can reach D and is
    // then blended down to it. With 8 left and a cycle of 1.5, ceil(8 / 0.75) gives 11 halves, or
    // 8.25.
    if (!std::isfinite(N)) N = 0.0;
    K = h + 0.5 * N + o;
    if (stop.clip1) {
      for (sint32 pass = 0; pass < 2; ++pass) {
        // An odd number of half cycles ends on the other foot, so the stop clip has to be looked
        // up with the other key.
        if (std::fmod(N, 2.0) == 1.0) k = std::fabs(k - 0.5f);
        // A set without a stop at the other phase key keeps the stop found
        // before: dropping it would leave the walk's last stretch without a
        // clip, and the walk would end short of its goal.
        sLocomotionClipPair other = stop;
        FindClipPair(sigma, 7, endTurn, k, other);
        if (other.clip1) stop = other;
        dT1 = stop.distance1;
        dT2 = stop.distance2;
        float a = 0.0f, bb = 0.0f;
        if (TransitionDistancesAtSpeeds(stop.clip1, stop.clip2, V1, V2, &a, &bb)) {
          dT1 = a;
          dT2 = bb;
        }
        // The stop just found may be shorter than the one N was worked out with. If even the
        // fastest blend then falls short of D, half a cycle is added.
        if (K * D2 + dT2 + dS2 >= D) break;
        K += 0.5;
        N += 1.0;
        k = std::fabs(k - 0.5f);
      }
    }
    const double lo = K * D1 + dT1 + dS1, hi = K * D2 + dT2 + dS2;
    J = K;
    if (lo < hi) {
      // The share of the slower clips that makes the length D: between 6 and 10, a distance of 9
      // gives 0.25.
      double bd = (hi - D) / (hi - lo);
      const double q = K - 0.5 + 0.25;
      const double den = q * (double(D1) - D2) + (double(dS1) - dS2);
      if (bd > 0.3 && K >= 0.5 && den != 0.0) {
        // The last half cycle is fitted apart.
        g = 1.0f;
        J = K - 0.5;
        const double Wq = q * D2;
        // Blend bd covers the start and q cycles, while blend g covers a last quarter cycle and
        // the stop. With K = 2, transitions of 1, cycles of 1 and 2 and D = 5, q is 1.75 and bd is
        // (5 - 1 - 1 - 3.5 - 0.25) / -1.75, about 0.43.
        bd = (D - dT1 - dS2 - Wq - 0.25 * D1) / den;
        for (sint32 j = 1; j <= 10 && bd < 0.0; ++j) {
          // A negative share means the walk is too short even at the fastest blend, so the end is
          // lengthened in tenths towards the faster clips.
          g = 1.0f - 0.1f * float(j);
          bd = (D - (g * dT1 + (1.0f - g) * dT2) - dS2 - Wq - ((1.0f - g) * D2 + g * D1) * 0.25) / den;
        }
      } else {
        g = float(bd);
      }
      b = bd < 0.0 ? 0.0f : float(std::min(bd, 1.0));
      u = 1.0f - b;
    }
    f = b;
    W = D2 * u + D1 * b;
    vg = V2 * u + V1 * b;
    dS = (1.0f - b) * dS2 + b * dS1;
    dT = (1.0f - g) * dT2 + g * dT1;
    // What full cycles and transitions leave over, used as the ramp from cycle distance W to the
    // final one. In the example above W is about 1.57 and J is 1.5, which leaves 0.64, a quarter
    // cycle at each blend. Leftovers under 0.001 count as rounding.
    slack = float(double(D) - dS - J * W - dT);
    if (slack < 0.001f) slack = 0.0f;
  }

  // Speed and windows.
  float rho = v > 0.0f ? v / mpClipSet->TopCycleSpeed() : 1.0f;
  const float phiDen = 4.0f - 0.9f * Shi;
  // Phi grows from 0 at D = 0.9 Shi to 1 at D = 4, so short walks do not reach the requested
  // speed. With Shi = 2, a distance of 2.9 gives 0.5, and v becomes half transition speed and half
  // requested speed.
  float Phi = phiDen != 0.0f ? (D - 0.9f * Shi) / phiDen : (D >= 0.9f * Shi ? 1.0f : 0.0f);
  if (Phi < 0.0f) {
    rho /= 1.0f - Phi;
    Phi = 0.0f;
  } else if (Phi > 1.0f) {
    Phi = 1.0f;
  }
  const float topTurn = mpClipSet->TopTurnSpeed();
  v = topTurn * (stop.value + start.value) * (1.0f - Phi) * 0.5f + Phi * v;
  mfBlendWindow = 0.2f;
  // The fade has to fit inside the shorter transition: a start of 0.1 limits the window to 0.095.
  // CreatePlayer copies this field, so it must be settled before the players below are made.
  if (start.clip1 && 0.95f * dS < mfBlendWindow) mfBlendWindow = 0.95f * dS;
  if (stop.clip1 && 0.95f * dT < mfBlendWindow) mfBlendWindow = 0.95f * dT;

  // Start player.
  float rS = 0.0f;
  if (start.clip1) {
    float factor = 1.0f;
    // With cycles, the start's blend follows the cycles' speed. In mode 5 it stays as it is,
    // because there f was chosen to cover the distance.
    if (mode != 5 && BlendFactorAtSpeed(start.clip1, start.clip2, vg, &factor)) f = factor;
    rS = cLocomotionClipSet::ClipSpeed(start.clip2 ? start.clip2 : start.clip1) * rho * start.value;
    sLocomotionPlayerArgs a;
    a.mainClip = start.clip1;
    a.secondClip = start.clip2;
    a.start = s0;
    a.end = s0 + dS;
    a.mainWeight = f;
    a.secondWeight = 1.0f - f;
    a.distanceAtStart = a.distanceAtEnd = dS;
    a.origin1 = s0;
    a.origin2 = s0 + dS;
    a.mirrored = start.mirrored != 0;
    if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, s0, s0 + dS, a.mirrored);
  }
  // Stop values.
  const float WT = D2 * (1.0f - g) + D1 * g;
  float rT = 0.0f;
  if (stop.clip1) {
    if (mode != 5) {
      // With a ramp the stop follows the slower speed at the ramp's end, otherwise the speed of
      // the cycles.
      const float x = slack != 0.0f ? V2 * (1.0f - g) + V1 * g : vg;
      float factor = 1.0f;
      if (BlendFactorAtSpeed(stop.clip1, stop.clip2, x, &factor)) g = factor;
    }
    rT = cLocomotionClipSet::ClipSpeed(stop.clip2 ? stop.clip2 : stop.clip1) * rho * stop.value;
  }

  // Speed ramps; a ramp whose two speeds add up to nothing is left out.
  const float H = float(std::min(0.5 * K, 2.0));
  // H limits a ramp to half of the cycles and to at most two: K = 3 gives 1.5 cycles and K = 10
  // gives 2.
  float A = 0.0f, B = 0.0f, wA = 0.0f, wB = 0.0f;
  const auto rampTime = [](float j, float w1, float w2) {
    // Time is distance over mean speed: a distance of 1 between speeds 0.001 and 0.003 takes 500
    // ticks.
    const float t = w1 + w2 != 0.0f ? 2.0f * j / (w1 + w2) : 0.0f;
    return std::isfinite(t) ? t : 0.0f;
  };
  if (movingIn) {
    wA = oldMap ? oldMap->GetStartValue() : v;
    if (std::fabs(wA - v) > 0.00001f) {
      float j = H > 0.0f ? H * W : 0.5f * W;
      // Each ramp gets at most half of the distance between the transitions, so one at the entry
      // and one at the exit do not overlap.
      j = std::min(j, std::max(0.0f, (D - slack - dS - dT) * 0.5f));
      A = rampTime(j, wA, v);
    }
  } else if (K > 1.0) {
    wA = 0.3f * topTurn + 0.7f * v;
    A = rampTime(H * W, wA, v);
  }
  if (movingOut) {
    wB = oldMap ? oldMap->GetEndValue() : v;
    if (std::fabs(wB - v) > 0.00001f) {
      float j = slack > 0.0f ? slack : (H > 0.0f ? H * W : 0.5f * W);
      j = std::min(j, std::max(0.0f, (D - dS - dT) * 0.5f));
      B = rampTime(j, wB, v);
    }
  } else if (slack > 0.0f || K > 1.0) {
    wB = 0.3f * topTurn + 0.7f * v;
    B = rampTime(slack > 0.0f ? slack : H * W, wB, v);
  }

  // Phases.
  double phiS = 0.5;
  if (movingIn) {
    phiS = entryPhase;
  } else if (start.clip1) {
    phiS = cLocomotionClipSet::ClipPhase(start.clip1);
    if (start.mirrored) {
      // A mirrored start ends on the other foot, half a cycle later: 0.7 becomes 0.2.
      phiS += 0.5;
      phiS -= std::floor(phiS);
    }
  }
  sint64 loops = 1;
  // A start phase of 0.5 and 5.5 cycles add up to 6, which becomes phase 1 with 6 loops.
  const double phiE = LocoTakeWhole(phiS + K, 1.0, loops);

  // Cycle players.
  if (b + u > 0.0f && D >= Slo) {
    for (sint32 i = 0; i < kLocomotionGaits; ++i) {
      if (!(mGaitWeights[i] > 0.0f) || slower[i] < 0) continue;
      float cs = s0 + dS, ce = s0 + D - dT;
      sint64 m = loops;
      double sp = phiS, ep = phiE;
      if (start.clip1) {
        // The cycle begins a little before the start clip ends, by 9 percent of the start's length
        // less half the window. A straight start gets the full overlap and a half turn none. With
        // a length of 1.1 and a window of 0.2 it is 0.09.
        const float delta = std::max(0.0f, (kLocoPiF - std::fabs(cLocomotionClipSet::ClipTurn(start.clip1))) / kLocoPiF) *
                            (dS - 0.5f * mfBlendWindow) * 0.09f;
        cs -= delta;
        // The phase goes back by the same distance in cycles, so the feet still match at the join.
        // Each whole cycle borrowed to get back to 0 or above adds a loop.
        if (W != 0.0f) sp -= delta / W;
        if (sp < 0.0 && std::isfinite(sp)) {
          const double steps = std::ceil(-sp);
          sp += steps;
          m += sint64(steps);
        }
      }
      if (stop.clip1) {
        const float delta = std::max(0.0f, (kLocoPiF - std::fabs(cLocomotionClipSet::ClipTurn(stop.clip1))) / kLocoPiF) *
                            (dT - 0.5f * mfBlendWindow) * 0.09f;
        ce += delta;
        if (WT != 0.0f) ep += delta / WT;
        ep = LocoTakeWhole(ep, 1.0, m);
      }
      sLocomotionPlayerArgs a;
      a.mainClip = mpClipSet->GetClip(slower[i]);
      a.secondClip = faster[i] >= 0 ? mpClipSet->GetClip(faster[i]) : nullptr;
      a.start = cs;
      a.end = ce;
      a.startPhase = float(sp);
      a.endPhase = float(ep);
      a.loopCount = LocoLoops(m);
      a.mainWeight = b;
      a.secondWeight = u;
      a.weightScale = mGaitWeights[i];
      a.distanceAtStart = W;
      a.distanceAtEnd = WT;
      a.rampStart = slack == 0.0f ? kLocomotionNoRamp : (s0 + D - dT) - slack;
      // The distance at which the cycle's phase would be 0, counted back from the join: with the
      // join at 1, phase 0.5 and W = 1.6 it is 0.2. The second origin does the same from the
      // stop's beginning with WT.
      a.origin1 = float(double(s0 + dS) - phiS * W);
      a.origin2 = float(double(s0 + D - dT) - phiE * WT);
      a.rampLength = slack;
      a.rampSpeed1 = v;
      a.rampSpeed2 = wB;
      a.rampTime = B;
      CreatePlayer(a);
    }
  }

  // Stop player.
  if (stop.clip1) {
    const float z0 = s0 + D - dT, z1 = s0 + D;
    sLocomotionPlayerArgs a;
    a.mainClip = stop.clip1;
    a.secondClip = stop.clip2;
    a.start = z0;
    a.end = z1;
    a.mainWeight = g;
    a.secondWeight = 1.0f - g;
    a.distanceAtStart = a.distanceAtEnd = dT;
    a.origin1 = z0;
    a.origin2 = z1;
    a.mirrored = stop.mirrored != 0;
    if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, z0, z1, a.mirrored);
    path->SetExitPhase(LocoPhaseForSide(stop.clip1, a.mirrored));
  } else {
    // Without a stop clip the exit phase is the cycle's own end phase, so what follows can carry
    // on in step.
    path->SetExitPhase(float(phiE));
  }

  // Time map and envelope.
  const float tS = rS == 0.0f || movingIn ? 0.0f : dS / rS;
  // The times are distance over speed and stay 0 when there is no such clip. Clip speeds are per
  // tick, so the map below gets them times 1000.
  const float tT = rT == 0.0f ? 0.0f : dT / rT;
  cJQRefPtr<cIBlendEnvelope> map;
  {
    cIBlendEnvelope* made = nullptr;
    BuildMotionBlendEnvelope(&made, D, 1, 0.0f, 1.0f, e->GetSpeed(), tS, tT, 1000.0f * rS, 1000.0f * v,
                             1000.0f * rT, true, A, B, 1000.0f * wA, 1000.0f * wB);
    map.Attach(made);
  }
  path->SetTimeMap(map.get());
  cJQRefPtr<cIBlendEnvelope> envelope;
  {
    cIBlendEnvelope* made = nullptr;
    BuildTimedBlendEnvelope(&made, D, map.get(), 1000.0f * v, e->GetSpeed(), 1, 0.0f, 1.0f, 1, kLocoEase,
                            movingOut ? 0.6f * kLocoEase : kLocoEase, 0.001f, 1.0f, 0.001f);
    envelope.Attach(made);
  }
  e->SetEnvelope(envelope.get());
  // Layers follow the cycle's fade only when the plan allowed for cycle players.
  ArrangePlayers(b + u > 0.0f);
  return true;
}

// ---------------------------------------------------------------- stopping

void cLocomotionNode::StopLocomotion(bool withStopClip, bool thenIdle) {
  cIChoreoEntry* e = mpEntry;
  cIChoreoPathEntry* path = PathEntry();
  if (!path) return;
  const sint32 mode = path->GetPathMode();
  // A started turn or short move is left to play out; only the two longer plans can be cut short.
  if (mode != 5 && mode != 6 && e->HasStarted()) return;
  const float d = e->GetClipTime();
  const float r = path->GetRatePerTick();
  cIChoreoQueue* queue = GetQueue();

  cLocomotionClipPlayer* P = nullptr;
  if (queue && e->HasStarted()) {
    for (auto& p : mPlayers) {
      // Looks for the chain head that carries the walk at d: already begun, with a main clip whose
      // entry has not run out, and with the furthest end among those.
      if (p->GetPreviousPlayer() || !p->GetMainClip() || !(p->GetStart() <= d)) continue;
      if (P && !(p->GetEnd() > P->GetEnd())) continue;
      cIChoreoEntry* main = p->GetMainEntry();
      if (main && !(main->GetRemainingTicks(false) > 0)) continue;
      P = p.get();
      P->SetFlag2(false);
    }
  } else {
    // Nothing has started, so the entry is ended with hardly any weight and without the envelope
    // and time map that Bind gave it.
    e->SetEndMode(2);
    e->IsFinished();
    e->SetWeight(0.001f);
    e->SetEnvelope(nullptr);
    path->SetTimeMap(nullptr);
  }

  const uint32 c = P ? cLocomotionClipSet::ClipKind(P->GetMainClip()) : 0;
  if (P) {
    // A stop clip is already playing and the walk is ending anyway.
    if (c == 7) return;
    if (withStopClip && LocoIsCycle(c)) {
      const float rampStart = P->GetRampStart();
      // The planned ending is near enough to be kept: the ramp has begun or at most half a cycle
      // remains. With the end at 5, d at 4.4 and 1.5 per cycle, 0.4 of a cycle is left.
      if (rampStart == kLocomotionNoRamp ? (P->GetEnd() - d) / P->GetSpeedAtStart() <= 0.5f : rampStart <= d)
        return;
    }
  }

  // Everything outside the kept chain goes.
  {
    std::vector<cJQRefPtr<cLocomotionClipPlayer>> kept;
    std::vector<cJQRefPtr<cLocomotionClipPlayer>> dropped;
    // The players are sorted before any of them stops, because Stop breaks the links that decide
    // who belongs to P. The two lists hold references meanwhile.
    for (auto& p : mPlayers) (P && p->GetFirstPlayer() == P ? kept : dropped).push_back(p);
    for (auto& p : dropped) p->Stop();
    mPlayers = kept;
    mStopped.assign(mPlayers.size(), false);
  }

  if (P && mpClipSet) {
    float phi = path->GetPhase();
    bool stopClip = withStopClip;
    if (c == 6) {
      // A start clip is played to its end and is followed by a stop clip even when none was asked
      // for.
      phi = cLocomotionClipSet::ClipPhase(P->GetMainClip());
      stopClip = true;
    }
    float F = d, dT = 0.0f, rT = 0.0f;
    bool stopPlayer = false;
    if (stopClip) {
      const float sigma = queue ? queue->GetFactor() : 1.0f;
      const float k = P->GetFlag1() == (phi == 0.0f || phi > 0.5f) ? 0.5f : 0.0f;
      sLocomotionClipPair stop;
      FindClipPair(sigma, 7, 0.0f, k, stop);
      if (stop.clip1) {
        float w = P->GetFloat1();
        float x = P->GetEnd();
        if (c != 6) {
          // A cycle runs on to its next half mark. At phase 0.7 the step is 0.3, the end phase is
          // 0 and two loops are needed for the wrap; at 0.3 it ends at 0.5 within one loop.
          const float step = phi > 0.0f ? (phi < 0.5f ? 0.5f : 1.0f) - phi : 0.0f;
          x = P->GetSpeedAtStart() * step + d;
          // The cycle runs 5 percent of its length past the join, so that it overlaps the stop
          // clip.
          P->SetEnd(x + 0.05f * P->GetSpeedAtStart());
          LocoEndStretch(P, step > 0.0f ? k : phi, step > 0.0f && phi > k ? 2 : 1);
          float y = LocoValue5(P->GetMainClip());
          if (P->GetSecondClip()) y = LocoValue5(P->GetSecondClip()) * (1.0f - w) + w * y;
          float factor = 1.0f;
          if (BlendFactorAtSpeed(stop.clip1, stop.clip2, y, &factor)) w = factor;
        }
        dT = (1.0f - w) * stop.distance2 + w * stop.distance1;
        F = x + dT;
        rT = cLocomotionClipSet::ClipSpeed(stop.clip2 ? stop.clip2 : stop.clip1) * stop.value;
        if (c != 6 && r > 0.0f) rT *= r / mpClipSet->TopCycleSpeed();
        sLocomotionPlayerArgs a;
        a.mainClip = stop.clip1;
        a.secondClip = stop.clip2;
        a.start = x;
        a.end = F;
        a.mainWeight = w;
        a.secondWeight = 1.0f - w;
        a.distanceAtStart = a.distanceAtEnd = dT;
        a.origin1 = x;
        a.origin2 = F;
        a.mirrored = stop.mirrored != 0;
        if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, x, F, a.mirrored);
        path->SetExitPhase(LocoPhaseForSide(stop.clip1, a.mirrored));
        stopPlayer = true;
      } else {
        path->SetExitPhase(k);
        F = d;
      }
    } else {
      // On the next foot contact.
      const float q = (phi <= kLocoSixth || phi > kLocoTwoThirds) ? kLocoSixth : kLocoTwoThirds;
      // The next contact is at 1/6 or 2/3 of the cycle. Phase 0.3 goes to 2/3, a step of about
      // 0.37; phase 0.8 goes past the wrap to 1/6, the same step with a second loop.
      float j = q - phi;
      sint32 loops = 1;
      if (j < 0.0f) {
        j += 1.0f;
        loops = 2;
      }
      LocoEndStretch(P, q, loops);
      path->SetExitPhase(q == kLocoSixth ? 0.5f : 0.0f);
      float ramp = 0.0f;
      const float rampStart = P->GetRampStart();
      if (rampStart < d) {
        const float both = P->GetSpeedAtStart() + P->GetSpeedAtEnd();
        // The ramp's length is a quarter of the two cycle distances together: 1.4 and 1 give 0.6.
        // When d is 0.3 into it, the share is 0.5 and W becomes 1.2.
        ramp = both != 0.0f ? std::clamp((d - rampStart) * 4.0f / both, 0.0f, 1.0f) : 0.0f;
      }
      const float W = P->GetSpeedAtEnd() * ramp + P->GetSpeedAtStart() * (1.0f - ramp);
      F = W * j + d;
      P->SetEnd(F);
      P->SetSpeedAtStart(W);
      P->SetSpeedAtEnd(W);
      P->SetRampStart(kLocomotionNoRamp);
      // W is constant from here on, so both origins move to keep the phase at d unchanged: with d
      // = 5, W = 1.2 and phase 0.5 they become 4.4.
      P->SetPhaseOrigin1(d - W * phi);
      P->SetPhaseOrigin2(d - W * phi);
      if (thenIdle && c != 6 && mnIdleClip >= 0) {
        sLocomotionPlayerArgs a;
        a.mainClip = mpClipSet->GetClip(mnIdleClip);
        a.start = a.end = F;
        a.origin1 = a.origin2 = F;
        if (cLocomotionClipPlayer* p = CreatePlayer(a)) CreateGaitPlayers(p, F, F, false);
      }
    }

    // The new speed profile: what was walked so far at its average speed,
    // then the stop.
    cIBlendEnvelope* oldMap = path->GetTimeMap();
    const float s = oldMap ? oldMap->GetPeakValue() * 1000.0f : path->GetRatePerSecond();
    float tau = float(sint64(e->GetLastUpdateTime()) - sint64(e->GetStartTime()));
    float walked = d;
    // The last 25 ticks are taken out at the current speed, so the average covers the earlier
    // part. At a speed of 2 per second they account for 0.05 of the distance.
    if (tau >= 25.0f && d - 25.0f * 0.001f * s >= 0.0f) {
      walked = d - 25.0f * 0.001f * s;
      tau -= 25.0f;
    }
    float average = 0.0f;
    if (tau > 0.0f && std::isfinite(tau)) {
      average = walked / tau * 1000.0f;
    } else {
      tau = 0.0f;
    }
    const float stopTime = stopPlayer && rT != 0.0f ? dT / rT : 0.0f;
    const float outSpeed = stopPlayer ? 1000.0f * rT : 1000.0f * mpClipSet->TopTurnSpeed();
    cJQRefPtr<cIBlendEnvelope> map;
    {
      cIBlendEnvelope* made = nullptr;
      BuildMotionBlendEnvelope(&made, F, 1, 0.0f, 1.0f, e->GetSpeed(), tau, stopTime, average, s, outSpeed, true,
                               0.0f, 0.0f, 0.0f, 0.0f);
      map.Attach(made);
    }
    if (map) {
      const float reach = map->Integrate(0.0f, map->GetDuration());
      // The map may cover less than planned; the envelope and end progress below must then use the
      // distance it really reaches.
      if (reach < F) F = reach;
    }
    path->SetTimeMap(map.get());
    cJQRefPtr<cIBlendEnvelope> envelope;
    {
      cIBlendEnvelope* made = nullptr;
      BuildTimedBlendEnvelope(&made, F, map.get(), s, e->GetSpeed(), 1, 0.0f, 1.0f, 0, kLocoEase, kLocoEase, 0.001f, 1.0f,
                              0.001f);
      envelope.Attach(made);
    }
    e->SetEnvelope(envelope.get());
    e->SetEndMode(4);
    cIPath* route = path->GetPath();
    const float L = route ? route->Length() : 0.0f;
    // End progress is a fraction of the path and is held to 1 when the stop would run past its
    // end.
    if (L > 0.0f) e->SetEndProgress(std::min(F / L, 1.0f));
  }
  // The player list has changed, so the heads that may end the walk are chosen anew.
  ArrangePlayers(false);
}

cIJQUnknown* NewLocomotionNode() { return static_cast<cIAnimControllerNode*>(new cLocomotionNode()); }
