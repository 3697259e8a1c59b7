#include "anim/runtime/ClipEventController.h"

#include <algorithm>
#include <cmath>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "persist/JQPersistResource.h"

namespace {

// The most loops an endless entry's pass is heard over, one by one.
constexpr sint32 kMaxWholeLoops = 4096;

cJQRefPtr<cEventKey> NewOwnEventKey(float time, sint32 id) {
  cJQRefPtr<cEventKey> key(new cEventKey());
  key->SetTime(time);
  key->SetEventId(id);
  return key;
}

// The event channel of the entry's clip (no reference added), or null.
cIEventChannel* ClipEventChannel(cIJQUnknown* clip) {
  cIAnimResource* resource = JQQuery<cIAnimResource>(clip, kIIDAnimResource);
  if (!resource) return nullptr;
  cIEventChannel* events = resource->GetEventChannel();
  resource->Release();  // the entry holds the clip, the clip its channel
  return events;
}

}  // namespace

cClipEventController::cClipEventController() {
  mpPending = new cEventKeyList();
  mpStartKey = NewOwnEventKey(0.0f, kClipEventStart);
  mpEndKey = NewOwnEventKey(0.0f, kClipEventEnd);
  mpBlendOutKey = NewOwnEventKey(kFloatTimeInfinite, kClipEventBlendOut);
  mpStateKey = NewOwnEventKey(0.0f, kClipEventState);
}

bool cClipEventController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDClipEventController) {
    *out = static_cast<cIAnimControllerNode*>(this);
    AddRef();
    return true;
  }
  return cAnimControllerNode::QueryInterface(iid, out);
}

bool cClipEventController::Bind() {
  if (!mpEntry) return false;
  mfLastClipTime = mpEntry->GetClipTime();
  mnLastLoopCount = mpEntry->GetLoopCount();
  return true;
}

void cClipEventController::ShiftTime(sint32 delta) {
  if (mnLastTime != kTimeMin) mnLastTime += delta;
  if (mnRecordedStart != kTimeMin) mnRecordedStart += delta;
}

void cClipEventController::UpdateNode(sint32 tick) {
  cIChoreoEntry* entry = mpEntry;
  if (!entry) return;
  // Held for the pass: a listener told of its events may drop the entry and
  // with it this node, whose pass still finishes after the telling.
  cJQRefPtr<cIAnimControllerNode> self(static_cast<cIAnimControllerNode*>(this));
  entry->Update(tick);
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(entry, kIIDChoreoPathEntry));
  if (path)
    PathForm(tick, entry);
  else
    ClipForm(tick, entry);
}

void cClipEventController::QueueOwnKeys(sint32 tick, cIChoreoEntry* entry, float clipTime) {
  if (!mbStarted) {
    mbStarted = true;
    if (mnRecordedStart == kTimeMin) mnRecordedStart = tick;
    mpStartKey->SetTime(clipTime);
    mpPending->AddEventKey(mpStartKey.get());
  }
  if (entry->WasStateRaised() && !mbStateSent) {
    mbStateSent = true;
    mpStateKey->SetTime(clipTime);
    mpPending->AddEventKey(mpStateKey.get());
  }
  if (entry->HasBlendOutStarted() && !mbBlendOutSeen) {
    mbBlendOutSeen = true;
    mbBlendOutPending = true;
    mpBlendOutKey->SetTime(entry->GetBlendOutClipTime());
  }
}

void cClipEventController::QueueStretch(cIEventChannel* keys, float lo, float hi, bool forward, bool closed,
                                        bool first) {
  const uint32 n = keys ? keys->GetEventKeyCount() : 0;
  const float blendOut = mpBlendOutKey->GetTime();
  // The blend-out key falls in this stretch (or was passed before it).
  auto blendOutBefore = [&](float keyTime) {
    if (!mbBlendOutPending) return false;
    if (forward ? blendOut > hi : blendOut < lo) return false;
    if (!first && (forward ? blendOut <= lo : blendOut >= hi)) return false;
    return forward ? blendOut <= keyTime : blendOut >= keyTime;
  };
  auto fireBlendOut = [&]() {
    mpPending->AddEventKey(mpBlendOutKey.get());
    mbBlendOutPending = false;
    // Held by the pending list until the dispatch: the time is reset after.
  };
  if (forward) {
    for (uint32 i = 0; i < n; ++i) {
      cIEventKey* key = keys->GetEventKey(i);
      const float t = key->GetTime();
      if (t > hi) break;
      if (closed ? t < lo : t <= lo) continue;
      if (blendOutBefore(t)) fireBlendOut();
      mpPending->AddEventKey(key);
    }
  } else {
    for (uint32 i = n; i-- > 0;) {
      cIEventKey* key = keys->GetEventKey(i);
      const float t = key->GetTime();
      if (t < lo) break;
      if (closed ? t > hi : t >= hi) continue;
      if (blendOutBefore(t)) fireBlendOut();
      mpPending->AddEventKey(key);
    }
  }
  if (blendOutBefore(forward ? hi : lo)) fireBlendOut();
}

sint32 cClipEventController::OwnRateWraps(sint32 tick, cIChoreoEntry* entry, float c0, float c, float length,
                                          bool forward) const {
  // A driven or paused entry passes no loop end of its own (its count does
  // not fall by playing).
  if (entry->GetDriver()) return 0;
  cJQRefPtr<cIChoreoClipEntry> clipEntry;
  clipEntry.Attach(JQQuery<cIChoreoClipEntry>(entry, kIIDChoreoClipEntry));
  if (clipEntry && clipEntry->IsClipPaused()) return 0;
  // The last clip time is known at the last pass only (the first pass after
  // binding has no tick to measure from). The entry moves from its start
  // on: from the last pass or the start tick, whichever is later.
  if (mnLastTime == kTimeMin) return -1;
  const sint32 start = entry->GetStartTime();
  const sint64 from = start != kTimeMin ? std::max<sint64>(mnLastTime, start) : sint64(mnLastTime);
  const double advance = double(entry->GetSpeed()) * double(sint64(tick) - from);
  const double moved = forward ? double(c0) + advance - double(c) : double(c) - double(c0) - advance;
  const double passes = std::round(moved / double(length));
  if (!(passes >= 1.0)) return 0;
  // Every key of every loop passed is queued: a step over more loops than
  // this (a clip of a few ticks after a long stall) is not spelt out loop
  // by loop.
  return sint32(std::min(passes, double(kMaxWholeLoops)));
}

sint32 cClipEventController::BlendOutStretch(cIChoreoEntry* entry, float c0, float length, bool forward,
                                             sint32 wraps) const {
  // Only an entry moving by its own rate tells from the ticks where it was.
  if (entry->GetDriver() || mnLastTime == kTimeMin || !(length > 0.0f)) return 0;
  cJQRefPtr<cIChoreoClipEntry> clipEntry;
  clipEntry.Attach(JQQuery<cIChoreoClipEntry>(entry, kIIDChoreoClipEntry));
  if (clipEntry && clipEntry->IsClipPaused()) return 0;
  const sint32 begun = entry->GetBlendOutStartTime();
  if (begun == kTimeMax) return 0;
  // The clip moved from c0 at the last pass to the blend-out clip time at
  // the tick the blend-out began, over the loop ends between the two.
  const sint32 start = entry->GetStartTime();
  const sint64 from = start != kTimeMin ? std::max<sint64>(mnLastTime, start) : sint64(mnLastTime);
  const double travel = std::fabs(double(entry->GetSpeed())) * double(sint64(begun) - from);
  const double at = entry->GetBlendOutClipTime();
  const double inside = forward ? at - double(c0) : double(c0) - at;
  const double ends = std::round((travel - inside) / double(length));
  if (!(ends > 0.0)) return 0;
  return ends >= double(wraps) ? wraps : sint32(ends);
}

void cClipEventController::ClipForm(sint32 tick, cIChoreoEntry* entry) {
  cIJQUnknown* clip = entry->GetClip();
  const sint32 loops = entry->GetLoopCount();
  if (!clip) {
    mnLastTime = tick;
    mnLastLoopCount = loops;
    return;
  }
  const float length = AnimClipDuration(clip);
  cIEventChannel* keys = ClipEventChannel(clip);
  const float c0 = mfLastClipTime;
  const float c = entry->GetClipTime();
  mfLastClipTime = c;
  const bool forward = !(entry->GetSpeed() < 0.0f);
  if (!entry->HasStarted()) {
    mnLastTime = tick;
    mnLastLoopCount = loops;
    return;
  }
  // The first pass after the start also takes a key at the start time.
  const bool firstPass = !mbStarted;
  QueueOwnKeys(tick, entry, c);

  // A loop was passed when the loop count fell or the clip time went back.
  sint32 wraps = 0;
  if (mnLastLoopCount != -1 && loops != -1 && loops < mnLastLoopCount) {
    wraps = mnLastLoopCount - loops;
    // A count that a caller lowered (to end the entry after this pass) fell
    // without a loop played: no more loops than the entry's own rate covered.
    if (length > 0.0f) {
      const sint32 covered = OwnRateWraps(tick, entry, c0, c, length, forward);
      if (covered >= 0 && covered < kMaxWholeLoops) wraps = std::min(wraps, covered);
    }
  }
  if (wraps == 0 && (forward ? c < c0 : c > c0)) wraps = 1;
  // An endless loop keeps its count at -1, and a step of one loop or more
  // can leave the clip time anywhere: the loops passed are then those the
  // entry's rate covered since the last pass, less its move inside the clip.
  if (loops == -1 && length > 0.0f) wraps = std::max(wraps, OwnRateWraps(tick, entry, c0, c, length, forward));

  if (wraps == 0) {
    if (forward)
      QueueStretch(keys, c0, c, true, firstPass, true);
    else
      QueueStretch(keys, c, c0, false, firstPass, true);
  } else {
    // To the clip's end, the end key, every key of the loops passed whole,
    // then from the other end to the new clip time. A blend-out that began
    // in this pass is heard in the loop it began in.
    const sint32 blendOutAt = mbBlendOutPending ? BlendOutStretch(entry, c0, length, forward, wraps) : 0;
    for (sint32 w = 0; w <= wraps; ++w) {
      const bool firstStretch = w == 0, lastStretch = w == wraps;
      const bool held = mbBlendOutPending && w < blendOutAt;
      if (held) mbBlendOutPending = false;
      const float from = firstStretch ? c0 : forward ? 0.0f : length;
      const float to = lastStretch ? c : forward ? length : 0.0f;
      if (forward)
        QueueStretch(keys, firstStretch ? from : 0.0f, to, true, !firstStretch || firstPass, w == blendOutAt);
      else
        QueueStretch(keys, to, from, false, !firstStretch || firstPass, w == blendOutAt);
      if (held) mbBlendOutPending = true;
      if (lastStretch) break;
      mpEndKey->SetTime(forward ? length : 0.0f);
      mpPending->AddEventKey(mpEndKey.get());
    }
  }
  // The pass is recorded before anyone is told: a listener that updates
  // the entry again inside the telling finds nothing left to hear.
  mnLastTime = tick;
  mnLastLoopCount = loops;
  Dispatch(tick, entry, c, forward);
}

sint32 cClipEventController::PathOwnLaps(sint32 tick, cIChoreoEntry* entry, cIChoreoPathEntry* path, float p0,
                                         float p, float lap, bool forward) const {
  // A driven entry, or one that does not move along its path (mode 1),
  // passes no lap of its own.
  if (entry->GetDriver() || !path || path->GetPathMode() == 1) return 0;
  // Not measured before the first pass, nor for a rate that a time map sets.
  if (mnLastTime == kTimeMin || path->GetTimeMap()) return -1;
  const sint32 start = entry->GetStartTime();
  const sint64 from = start != kTimeMin ? std::max<sint64>(mnLastTime, start) : sint64(mnLastTime);
  if (sint64(tick) <= from) return 0;
  // The distance the entry's own rate covered since the last pass, as the
  // entry moves, in clip time.
  const double distance = double(sint64(tick) - from) * std::fabs(double(path->GetRatePerTick()));
  const double advance = double(entry->GetSpeed()) * distance * std::fabs(double(entry->GetSpeed()));
  const double moved = forward ? double(p0) + advance - double(p) : double(p) - double(p0) - advance;
  const double laps = std::round(moved / double(lap));
  if (!(laps >= 1.0)) return 0;
  return sint32(std::min(laps, double(kMaxWholeLoops)));
}

void cClipEventController::PathForm(sint32 tick, cIChoreoEntry* entry) {
  const float d0 = mfLastClipTime;
  const float d = entry->GetClipTime();
  mfLastClipTime = d;
  cIEventChannel* keys = ClipEventChannel(entry->GetClip());
  if (!entry->HasStarted()) {
    mnLastTime = tick;
    return;
  }
  const bool firstPass = !mbStarted;
  QueueOwnKeys(tick, entry, d);
  const sint32 loops = entry->GetLoopCount();
  // Distances become clip times through the entry's speed factor.
  const float scale = std::fabs(entry->GetSpeed());
  const float p0 = d0 * scale, p = d * scale;
  // The way the distance went; a pass that did not move is heard in the
  // way the entry moves.
  const bool moving = !(entry->GetSpeed() < 0.0f);
  bool forward = p == p0 ? moving : !(p < p0);
  // A looping entry goes round its path: heard like a clip's loop, in its
  // own direction, over the laps it passed. Those are the laps its count
  // lost (no more than its own rate covered: a count lowered by a caller
  // plays none), or for an endless one those its rate covered, and one at
  // least when the distance went back against the way it moves.
  sint32 wraps = 0;
  float lap = 0.0f;
  cJQRefPtr<cIChoreoPathEntry> path;
  if (entry->IsLooping() || loops < mnLastLoopCount) {
    path.Attach(JQQuery<cIChoreoPathEntry>(entry, kIIDChoreoPathEntry));
    lap = path && path->GetPath() ? path->GetPath()->Length() * scale : 0.0f;
  }
  if (lap > 0.0f) {
    const sint32 covered = PathOwnLaps(tick, entry, path.get(), p0, p, lap, moving);
    if (mnLastLoopCount != -1 && loops != -1 && loops < mnLastLoopCount) {
      wraps = mnLastLoopCount - loops;
      if (covered >= 0 && covered < kMaxWholeLoops) wraps = std::min(wraps, covered);
    }
    if (wraps == 0 && p != p0 && forward != moving) wraps = 1;
    if (loops == -1) wraps = std::max(wraps, covered);
  }
  if (wraps > 0) {
    forward = moving;
    for (sint32 w = 0; w <= wraps; ++w) {
      const bool firstStretch = w == 0, lastStretch = w == wraps;
      const float from = firstStretch ? p0 : forward ? 0.0f : lap;
      const float to = lastStretch ? p : forward ? lap : 0.0f;
      if (forward)
        QueueStretch(keys, from, to, true, !firstStretch || firstPass, firstStretch);
      else
        QueueStretch(keys, to, from, false, !firstStretch || firstPass, firstStretch);
      if (lastStretch) break;
      mpEndKey->SetTime(forward ? lap : 0.0f);
      mpPending->AddEventKey(mpEndKey.get());
    }
    mnLastTime = tick;
    mnLastLoopCount = loops;
    Dispatch(tick, entry, d, forward);
    return;
  }
  if (forward)
    QueueStretch(keys, p0, p, true, firstPass, true);
  else
    QueueStretch(keys, p, p0, false, firstPass, true);
  mnLastTime = tick;
  mnLastLoopCount = loops;
  Dispatch(tick, entry, d, forward);
}

void cClipEventController::Dispatch(sint32 tick, cIChoreoEntry* entry, float clipTime, bool forward) {
  if (mpPending->GetEventKeyCount() == 0) return;
  const sint32 start = entry->GetStartTime() != kTimeMin ? entry->GetStartTime() : mnRecordedStart;
  const uint32 since = start == kTimeMin ? 0u : uint32(sint64(tick) - sint64(start));
  const uint32 looping = entry->IsLooping() ? 1u : 0u;
  const float direction = forward ? 1.0f : -1.0f;
  // Held for the calls: a listener may drop the entry.
  cJQRefPtr<cIChoreoEntry> held(entry);
  // The pass's events are taken out before anyone is told: a pass run
  // inside the telling (a listener updating the entry again) queues and
  // tells only its own, and every listener of this pass hears these.
  cJQRefPtr<cEventKeyList> told = mpPending;
  if (mpSpare) {
    mpPending = mpSpare;
    mpSpare.Clear();
  } else {
    mpPending = new cEventKeyList();
  }
  auto call = [&](cIJQUnknown* object) {
    cJQRefPtr<cIEventHandler> handler;
    handler.Attach(JQQuery<cIEventHandler>(object, kIIDEventHandler));
    if (handler)
      handler->HandleEvents(static_cast<cIAnimControllerNode*>(this), entry, uint32(tick), since, clipTime, direction,
                            told.get(), 0, looping);
  };
  if (cIJQUnknown* linked = entry->GetLinkedObject()) {
    call(linked);
  } else if (cIChoreoQueue* queue = entry->GetQueue() ? entry->GetQueue() : GetQueue()) {
    std::vector<cIJQUnknown*> listeners;
    for (sint32 i = 0; i < queue->AttachmentCount(); ++i) listeners.push_back(queue->GetAttachment(i));
    for (cIJQUnknown* l : listeners) l->AddRef();
    for (cIJQUnknown* l : listeners) call(l);
    for (cIJQUnknown* l : listeners) l->Release();
  }
  // A blend-out key told in this pass is done with: its time goes out of
  // reach (after the telling, so that every listener read its time).
  if (told->FindEventKey(mpBlendOutKey.get(), 0) >= 0 && !mbBlendOutPending)
    mpBlendOutKey->SetTime(forward ? kFloatTimeInfinite : -kFloatTimeInfinite);
  told->ClearEventKeys();
  if (!mpSpare) mpSpare = told;
}

cIJQUnknown* NewClipEventController() { return static_cast<cIAnimControllerNode*>(new cClipEventController()); }
