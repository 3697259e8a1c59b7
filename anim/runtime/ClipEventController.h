#pragma once
// The clip event node: made by the clip controller for every clip or path
// entry. Each pass it looks at how far the entry's clip time (or path
// distance) moved since the last pass, collects the clip's event keys in that
// stretch in playing order (forwards, backwards, around loops) together with
// four keys of its own (start, end of clip, blend-out, state raised), and
// hands them to the entry's event listener, or, when the entry has none, to
// the queue's attachments in list order.
#include "anim/data/EventChannel.h"
#include "anim/runtime/AnimControllerNode.h"

class cIChoreoPathEntry;

constexpr uint32 kIIDClipEventController = 0xC8EBFF47;
// The event ids of the node's own keys.
constexpr sint32 kClipEventStart = 3;
constexpr sint32 kClipEventEnd = 6;
constexpr sint32 kClipEventBlendOut = 7;
constexpr sint32 kClipEventState = -1;

class cClipEventController final : public cAnimControllerNode {
 public:
  cClipEventController();

  // kIIDClipEventController, then the node ids.
  bool QueryInterface(uint32 iid, void** out) override;
  // Updates the played entry to the tick, then runs the path form for a
  // path entry and the clip form otherwise.
  void UpdateNode(sint32 tick) override;
  // The last time and the recorded start move with the queue; unset ones stay.
  void ShiftTime(sint32 delta) override;
  // Records the entry's clip time and loop count.
  bool Bind() override;

  sint32 GetLastTime() const { return mnLastTime; }
  float GetLastClipTime() const { return mfLastClipTime; }

 private:
  ~cClipEventController() override = default;
  void ClipForm(sint32 tick, cIChoreoEntry* entry);
  // The loop ends the entry passed since the last pass by its own rate (none
  // for a driven or paused entry); -1 before the first pass.
  sint32 OwnRateWraps(sint32 tick, cIChoreoEntry* entry, float c0, float c, float length, bool forward) const;
  // Of the stretches of a pass over `wraps` loop ends (0 the first, wraps
  // the last), the one in which the entry's blend-out began.
  sint32 BlendOutStretch(cIChoreoEntry* entry, float c0, float length, bool forward, sint32 wraps) const;
  void PathForm(sint32 tick, cIChoreoEntry* entry);
  // The laps of its path the entry passed since the last pass by its own
  // rate, in the way it moves (none for a driven entry or one standing on
  // its path); -1 before the first pass or under a time map. Distances in
  // clip time.
  sint32 PathOwnLaps(sint32 tick, cIChoreoEntry* entry, cIChoreoPathEntry* path, float p0, float p, float lap,
                     bool forward) const;
  // The start, state and blend-out bookkeeping shared by both forms.
  void QueueOwnKeys(sint32 tick, cIChoreoEntry* entry, float clipTime);
  // Appends the clip's keys with times in the stretch, in playing order,
  // and the blend-out key where it falls (or at the first stretch of a pass
  // when it was passed before). Forwards the stretch is (lo, hi] ([lo, hi]
  // with `closed`), backwards [lo, hi) ([lo, hi] with `closed`) walked down.
  void QueueStretch(cIEventChannel* keys, float lo, float hi, bool forward, bool closed, bool first);
  void Dispatch(sint32 tick, cIChoreoEntry* entry, float clipTime, bool forward);

  sint32 mnLastTime = kTimeMin;
  float mfLastClipTime = 0.0f;
  // The pass's events in the order they happened (a plain list: a channel
  // would sort them by time and undo the order of a wrapped or backward pass).
  cJQRefPtr<cEventKeyList> mpPending;
  // The list the last telling used, kept for the next pass's events.
  cJQRefPtr<cEventKeyList> mpSpare;
  cJQRefPtr<cEventKey> mpStartKey;
  cJQRefPtr<cEventKey> mpEndKey;
  cJQRefPtr<cEventKey> mpBlendOutKey;
  cJQRefPtr<cEventKey> mpStateKey;
  bool mbStarted = false;
  bool mbBlendOutSeen = false;
  bool mbBlendOutPending = false;
  sint32 mnLastLoopCount = 1;
  bool mbStateSent = false;
  // The tick of the first pass after the entry started, for an entry whose
  // own start time is unset.
  sint32 mnRecordedStart = kTimeMin;
};

cIJQUnknown* NewClipEventController();
