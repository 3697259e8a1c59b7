#include "anim/runtime/LocomotionClipPlayer.h"

#include <algorithm>
#include <cmath>

#include "anim/data/AnimResource.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoQueue.h"
#include "persist/JQPersistResource.h"

namespace {

constexpr float kFadePi = 3.14159265358979f;
constexpr float kPlayerMinWeight = 0.001f;
// Path mode 1 fades by time: 110 ms centred on the start and end times.
constexpr float kTimedFade = 110.0f;

bool Loops(uint32 kind) { return kind == 6 || kind == 7 || (kind >= 11 && kind <= 20); }
bool IsCycle(uint32 kind) { return kind >= 11 && kind <= 20; }

sint32 PathModeOf(cIChoreoEntry* pathEntry) {
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(pathEntry, kIIDChoreoPathEntry));
  return path ? path->GetPathMode() : 0;
}

// The distance one cycle of the clip covers (its value 3).
float ClipCycleDistance(cIJQUnknown* clip) {
  cIAnimResource* r = clip ? JQQuery<cIAnimResource>(clip, kIIDAnimResource) : nullptr;
  if (!r) return 0.0f;
  const float distance = r->GetValue3();
  r->Release();
  return distance;
}

// The path entry's speed factor: the rate it walks at now, in path units
// per tick (0 for an entry that is no path entry).
float RatePerTickOf(cIChoreoEntry* pathEntry) {
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(pathEntry, kIIDChoreoPathEntry));
  return path ? path->GetRatePerTick() : 0.0f;
}

}  // namespace

bool cLocomotionClipPlayer::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDLocomotionClipPlayer) return false;
  *out = this;
  AddRef();
  return true;
}

uint32 cLocomotionClipPlayer::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cLocomotionClipPlayer::~cLocomotionClipPlayer() { Stop(); }

void cLocomotionClipPlayer::ShiftTime(sint32 delta) {
  if (mnEndTime != kTimeMax) mnEndTime += delta;
}

void cLocomotionClipPlayer::Stop() {
  // The entries loop by their kind and nothing else ends them: they finish
  // with the player instead of staying on the queue for good.
  for (cIChoreoEntry* entry : {mpMainEntry.get(), mpSecondEntry.get()}) {
    if (!entry) continue;
    entry->SetLoopCount(1);
    entry->SetEndMode(2);
    entry->IsFinished();
  }
  mpMainEntry.Clear();
  mpSecondEntry.Clear();
  mpFadePartner.Clear();
  if (mpNext && mpNext->mpPrevious == this) mpNext->mpPrevious = nullptr;
  mpNext.Clear();
  mpPrevious = nullptr;
}

void cLocomotionClipPlayer::SetNextPlayer(cLocomotionClipPlayer* next) {
  mpNext = next;
  if (next) next->SetPreviousPlayer(this);
}

cLocomotionClipPlayer* cLocomotionClipPlayer::GetFirstPlayer() {
  cLocomotionClipPlayer* p = this;
  // A chain is a list; a cycle of links would be a fault of the caller's:
  // stop after as many steps as a pool could hold.
  for (uint32 guard = 0; p->mpPrevious && guard < 1000000; ++guard) p = p->mpPrevious;
  return p;
}

float cLocomotionClipPlayer::RampFraction(float v) const {
  if (!(v > mfRampStart)) return 0.0f;
  // A ramp without duration is over as soon as it starts.
  if (!(mfRampTime > 0.0f)) return 1.0f;
  const float e1 = mfRampSpeed1, e2 = mfRampSpeed2, T = mfRampTime, d = v - mfRampStart;
  float tau;
  if (std::fabs(e1 - e2) < 0.00001f) {
    tau = 2.0f * d / (e1 + e2);
  } else {
    const float k = (e2 - e1) / T / 2.0f;
    const float root = std::sqrt(std::max(0.0f, e1 * e1 + 4.0f * k * d));
    tau = (root - e1) / (2.0f * k);
    if (tau < 0.0f) tau = (-e1 - root) / (2.0f * k);
  }
  // Standing speeds never get through the ramp: it counts as done.
  if (std::isnan(tau)) return 1.0f;
  return std::clamp(tau / T, 0.0f, 1.0f);
}

bool cLocomotionClipPlayer::CreateEntries(cIChoreoEntry** out, cIJQUnknown* clip, cIChoreoEntry* pathEntry,
                                          float value1, float value2, float weight, bool flag, float rate,
                                          float entryValue, sint32 now) {
  const cRigidTransform identity;
  sClipEntrySettings settings;
  settings.startTime = now;
  settings.phase = value1;
  settings.endProgress = value2;
  settings.weight = weight;
  settings.mirrored = flag;
  settings.loopCount = Loops(cLocomotionClipSet::ClipKind(clip)) ? -1 : 1;
  settings.rate = rate;
  settings.userFloat = entryValue;
  settings.drivingPathEntry = pathEntry;
  return CreateClipEntry(out, pathEntry ? pathEntry->GetQueue() : nullptr, nullptr, &identity, clip, now, settings);
}

bool cLocomotionClipPlayer::MakeEntry(cJQRefPtr<cIChoreoEntry>& out, cIJQUnknown* clip, cIChoreoEntry* pathEntry,
                                      float weight, float rate, float entryValue, sint32 now) {
  cIChoreoEntry* made = nullptr;
  const bool ok = mpEntrySource ? mpEntrySource->CreateLocomotionEntry(&made, this, clip, pathEntry, mfBlend,
                                                                        mfEntryValue1, mfEntryValue2, weight, mbFlag1,
                                                                        rate, entryValue, now)
                                : CreateEntries(&made, clip, pathEntry, mfEntryValue1, mfEntryValue2, weight, mbFlag1,
                                                rate, entryValue, now);
  out.Attach(made);
  return ok && made;
}

bool cLocomotionClipPlayer::Update(sint32 tick, cILocomotionSpeedSource* speedSource, cIChoreoEntry* pathEntry) {
  if (!mpMainClip || !pathEntry) return false;
  const float v = pathEntry->GetClipTime();
  if (v - mfStart < -(mfFadeWindow / 2.0f)) return false;
  const sint32 mode = PathModeOf(pathEntry);
  const uint32 kind = cLocomotionClipSet::ClipKind(mpMainClip.get());

  // 1. Fade weights.
  float fi = 1.0f, fo = 1.0f;
  if (mpPrevious) {
    cLocomotionClipPlayer* first = GetFirstPlayer();
    fi = first->mfFadeIn;
    fo = first->mfFadeOut;
    if (mpFadePartner) {
      const float w = mpFadePartner->mfFadeIn;
      if (w + fi > 0.0f) {
        const float k = 1.0f - w / (w + fi);
        fi *= k;
        fo *= k;
      }
    }
  } else if (mode != 1) {
    const float W = mfFadeWindow;
    if (W > 0.0f) {
      fi = (v - mfStart + W / 2.0f) / W;
      fo = (mfEnd - v + W / 2.0f) / W;
    } else {
      if (v < mfStart) fi = 0.0f;
      if (v > mfEnd) fo = 0.0f;
    }
  } else {
    fi = (float(sint64(tick) - pathEntry->GetStartTime()) + kTimedFade / 2.0f) / kTimedFade;
    if (mnEndTime != kTimeMax) fo = (float(sint64(mnEndTime) - tick) + kTimedFade / 2.0f) / kTimedFade;
  }
  fi = std::clamp(std::min(fi, fo), 0.0f, 1.0f);
  fi = 1.0f - (std::cos(kFadePi * fi) + 1.0f) / 2.0f;
  if (pathEntry->IsFinished() && !mbFlag2) fi = -1.0f;
  mfFadeIn = fi;
  mfFadeOut = fo;

  // 2. Where the speed ramp stands, the reference distance per cycle and the
  // blend of the two clips that covers it: r1 and r2 are the distances one
  // cycle of each clip covers, s the scale they are taken at (the node
  // answers its queue's scale), so that the blend is the share of the main
  // clip that the stretch was planned with (the speeds per tick of the clips
  // against a distance would hold the blend at 0: the second clip alone).
  const float b = RampFraction(v);
  const float c = (1.0f - b) * mfSpeedAtStart + b * mfSpeedAtEnd;
  const float s = speedSource ? speedSource->GetLocomotionSpeed() : 0.0f;
  float t2 = 1.0f;
  if (mpSecondClip) {
    const float r1 = ClipCycleDistance(mpMainClip.get());
    const float r2 = ClipCycleDistance(mpSecondClip.get());
    // Standing, or two clips of one length: the main clip alone.
    const float span = s * (r2 - r1);
    if (span != 0.0f && std::isfinite(span)) t2 = std::clamp((r2 * s - c) / span, 0.0f, 1.0f);
  }
  mfBlend = t2;

  // 3. Rates: m is the ticks one cycle takes at the walk's rate Z, so the
  // rates are clip time per tick (a turn on the spot, which covers no
  // distance, plays at the walk's rate per second); the entries then run
  // at those rates times the path entry's own speed.
  const float D = AnimClipDuration(mpMainClip.get());
  const float Z = RatePerTickOf(pathEntry);
  const float speed = pathEntry->GetSpeed();
  const float m = Z != 0.0f ? c / Z : D;
  const float mainRate = m != 0.0f ? D / m : (mode != 1 ? 1.0f : Z * 1000.0f);
  const float secondRate = m != 0.0f ? AnimClipDuration(mpSecondClip.get()) / m : 1.0f;

  // 4. Weights.
  const float pathWeight = pathEntry->GetWeight();
  const auto weigh = [&](float share) {
    const float w = share * mfWeightScale * pathWeight * fi;
    if (fi < 0.0f) return 0.0f;
    return w < kPlayerMinWeight ? kPlayerMinWeight : w;
  };
  const float mainWeight = weigh(t2);
  const float secondWeight = weigh(1.0f - t2);

  // 5. The entries: weighed and sped when they exist, made when not.
  if (mpMainEntry) {
    mpMainEntry->SetWeight(mainWeight);
    mpMainEntry->SetSpeed(mainRate * speed);
    if (mpSecondEntry) {
      mpSecondEntry->SetWeight(secondWeight);
      mpSecondEntry->SetSpeed(secondRate * speed);
    }
  } else {
    sint32 now = tick;
    if (mfStart != 0.0f) {
      // The path entry's ticks for the stretch already travelled.
      const sint32 behind = pathEntry->GetTicksForClipTime(-(v - mfStart));
      if (behind != kTimeMax) now = sint32(std::max<sint64>(sint64(tick) - behind, kTimeMin));
    }
    const float entryValue = kind == 10 ? 0.0f : mfEntryValue;
    if (!MakeEntry(mpMainEntry, mpMainClip.get(), pathEntry, mainWeight, mainRate * speed, entryValue, now)) return false;
    if (mpSecondClip)
      MakeEntry(mpSecondEntry, mpSecondClip.get(), pathEntry, secondWeight, secondRate * speed,
                cLocomotionClipSet::ClipKind(mpSecondClip.get()) == 10 ? 0.0f : mfEntryValue, now);
  }

  // 6. Phase: the main entry follows the distance travelled.
  float progress = 0.0f;
  mpMainEntry->Update(tick);
  if (mpMainEntry->GetClip() && mfEnd > mfStart) {
    if (IsCycle(kind)) {
      const float origin = (1.0f - b) * mfPhaseOrigin1 + b * mfPhaseOrigin2;
      const float cycles = c != 0.0f ? (v - origin) / c : 0.0f;
      progress = std::isfinite(cycles) ? cycles - std::floor(cycles) : 0.0f;
    } else {
      progress = std::clamp((v - mfStart) / (mfEnd - mfStart), 0.0f, 1.0f);
    }
    mpMainEntry->SetProgress(progress);
    mpMainEntry->SetClipTime(mpMainEntry->GetSpeed() < 0.0f ? (1.0f - progress) * D : progress * D);
  }
  if (mpSecondEntry && kind != 1) mpSecondEntry->SetDriver(mpMainEntry.get());

  if (mode == 1 && mnEndTime == kTimeMax) mnEndTime = mpMainEntry->GetEndTime();

  // 7. Report to the path entry in every mode: the main entry's phase is the
  // phase the character is in (a stop picks its foot contact from it), and
  // in path mode 1 (a turn on the spot, whose stretch has no length, so the
  // entry keeps its own timed progress) the entry finishes by that phase and
  // the fade-in weight.
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(pathEntry, kIIDChoreoPathEntry));
  if (path) {
    path->SetPhase(mpMainEntry->GetProgress());
    path->SetModeOneWeight(std::max(fi, 0.0f));
  }

  cLocomotionClipPlayer* first = GetFirstPlayer();
  return first->mbFlag2 && !mpNext && (pathEntry->IsFinished() || fo <= 0.500001f);
}

cIJQUnknown* NewLocomotionClipPlayer() { return new cLocomotionClipPlayer(); }
