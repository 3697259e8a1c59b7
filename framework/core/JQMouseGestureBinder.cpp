/*
 * Turns input events into output event ids sent to a context's HandleQuery. Codes 4 to 6 go to a
 * direct lookup by their words; codes 7 to 14 run a state machine that reports the begin (1),
 * continue (2) and end (3) of a gesture. Both tables are indexed by one packed integer, so binding
 * and dispatch must pack it alike. State, modifiers, button latches and last words carry over
 * between events, so the order of events matters.
 */
#include "framework/core/JQMouseGestureBinder.h"

namespace {
constexpr sint32 kAny = 8;
constexpr sint32 kWheelState = 4;
constexpr sint32 kNoState = -1;          // no input seen since construction
constexpr sint32 kMaxKeyModifiers = 7;   // shift, ctrl and alt
}  // namespace

bool cJQGestureValue::Assign(const cAttributeValue& other) {
  if (other.GetTypeId() != kTypeGestureValue) return false;
  const auto& o = static_cast<const cJQGestureValue&>(other);
  mnFirst = o.mnFirst;
  mnSecond = o.mnSecond;
  return true;
}

bool cJQMouseGestureBinder::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQMouseGestureBinder) return false;
  *out = static_cast<cIJQMouseGestureBinder*>(this);
  AddRef();
  return true;
}

uint32 cJQMouseGestureBinder::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQMouseGestureBinder::Dispatch(const sJQInputEvent& event, cIJQAttributeObject* context) {
  if (event.code >= 4 && event.code <= 6)
    return DispatchEventTable(context, event.code, event.word1, event.word2, event.flags);
  if (event.code >= 7 && event.code <= 14)
    return DispatchGesture(context, event.code, event.word1, event.word2, event.flags);
  return false;
}

bool cJQMouseGestureBinder::BindEvent(sint32 word1, sint32 word2, sint32 sub, uint32 outputEventId,
                                      cAttributeValue* value) {
  // With word2 and sub in 0..7 the lower part is at most 8 * 7 + 7 = 63, below 72, so different
  // triples never share a key.
  sJQEventKey key{word1, word2, sub, 72 * word1 + 8 * word2 + sub};
  return BindEventKey(key, outputEventId, value);
}

bool cJQMouseGestureBinder::BindEventKey(const sJQEventKey& key, uint32 outputEventId, cAttributeValue* value) {
  mEvents.insert({key.key, sEventBinding{key, outputEventId, value}});
  return true;
}

bool cJQMouseGestureBinder::BindGesture(sint32 state, sint32 phase, sint32 modifiers, uint32 outputEventId) {
  // State 0..8, phase 0..3 and modifiers 0..8 pack without overlap: state 7, phase 1, modifiers 2
  // give 7 + 9 + 72 = 88.
  sJQGestureKey key{state, phase, modifiers, 1.0f, state + 9 * phase + 36 * modifiers};
  return BindGestureKey(key, outputEventId);
}

bool cJQMouseGestureBinder::BindGestureKey(const sJQGestureKey& key, uint32 outputEventId) {
  mGestures.insert({key.key, sGestureBinding{key, outputEventId}});
  return true;
}

bool cJQMouseGestureBinder::EmitEventKey(cIJQAttributeObject* context, sint32 key) {
  auto it = mEvents.find(key);
  if (it == mEvents.end() || !context) return false;
  return context->HandleQuery(it->second.outputEventId, 0, it->second.value);
}

bool cJQMouseGestureBinder::DispatchEventTable(cIJQAttributeObject* context, sint32 code, sint32 word1,
                                               sint32 word2, uint32 flags) {
  // The key packs the modifier word into three bits. A key message sent while
  // a mouse button is held carries the button bits in that word too; packed,
  // they would land on another key's binding (the middle button with '0' is
  // '7' with shift), so such a word names no binding at all.
  if (word2 < 0 || word2 > kMaxKeyModifiers) return false;
  sint32 base = 72 * word1 + 8 * word2;
  switch (code) {
    case 5: {
      bool result = false;
      // Flags of 1 fire sub 1 before sub 2; either one handled makes the answer true.
      if (flags == 1) result = EmitEventKey(context, base + 1);
      if (EmitEventKey(context, base + 2)) result = true;
      return result;
    }
    case 6:
      return EmitEventKey(context, base + 4);
    default:
      return false;
  }
}

bool cJQMouseGestureBinder::EmitGestureKey(cIJQAttributeObject* context, sint32 key, const sint32 words[2]) {
  auto it = mGestures.find(key);
  if (it == mGestures.end() || !context) return false;
  float factor = it->second.key.factor;
  // The cast cuts toward zero: 5 at factor 0.5 becomes 2, and -5 becomes -2.
  cJQGestureValue value(static_cast<sint32>(static_cast<float>(words[0]) * factor),
                        static_cast<sint32>(static_cast<float>(words[1]) * factor));
  return context->HandleQuery(it->second.outputEventId, 0, &value);
}

bool cJQMouseGestureBinder::EmitPhase(cIJQAttributeObject* context, sint32 state, sint32 phase, sint32 modifiers,
                                      const sint32 words[2]) {
  // All four lookups run, but only the binding for the exact state and modifiers decides the
  // answer; a handled wildcard is not reported.
  bool result = EmitGestureKey(context, state + 9 * phase + 36 * modifiers, words);
  EmitGestureKey(context, kAny + 9 * phase + 36 * kAny, words);
  EmitGestureKey(context, state + 9 * phase + 36 * kAny, words);
  EmitGestureKey(context, kAny + 9 * phase + 36 * modifiers, words);
  return result;
}

// The state, latches and words move on even when the context is null or nothing is bound, so a
// later event is still compared with the one before it.
bool cJQMouseGestureBinder::DispatchGesture(cIJQAttributeObject* context, sint32 code, sint32 word1, sint32 word2,
                                            uint32 flags) {
  sint32 w[2] = {word1, word2};
  sint32 c = static_cast<sint32>((flags >> 16) & 7);
  sint32 e = mnState;
  sint32 m = mnModifiers;

  if (code == 7) mbLatch[0] = true;
  if (code == 8) mbLatch[1] = true;
  if (code == 9) mbLatch[2] = true;
  // Each of these codes clears all three latches, not just one.
  if (code >= 10 && code <= 12) mbLatch[0] = mbLatch[1] = mbLatch[2] = false;

  sint32 d;
  if (code == 7) {
    d = mbLatch[2] ? 5 : mbLatch[1] ? 7 : 3;
  } else if (code == 8) {
    d = mbLatch[2] ? 6 : mbLatch[0] ? 7 : 3;
  } else if (code == 9) {
    d = mbLatch[0] ? 5 : mbLatch[1] ? 6 : 3;
  } else if (code == 14 && e != 2) {
    d = kWheelState;
    // The low 16 bits are a signed step: 0xFF88 is -120. Steps add up while the wheel state lasts,
    // so two of 120 report 120 and then 240; entering the state starts afresh.
    auto delta = static_cast<sint32>(static_cast<sint16>(flags & 0xFFFF));
    mnWheel = e == kWheelState ? mnWheel + delta : delta;
    w[0] = 0;
    w[1] = mnWheel;
  } else {
    // Pairs are tested before single bits, so with all three set the state is 5. Bit 22 alone
    // right after the wheel state gives 3; state 2 can come only from a later event.
    bool b20 = (flags >> 20) & 1, b21 = (flags >> 21) & 1, b22 = (flags >> 22) & 1;
    if (b20 && b22)
      d = 5;
    else if (b22 && b21)
      d = 6;
    else if (b20)
      d = b21 ? 7 : 0;
    else if (b21)
      d = 1;
    else if (b22 && e != kWheelState)
      d = 2;
    else
      d = 3;
  }

  bool result;
  if (d == e && c == m) {
    result = (w[0] == mWords[0] && w[1] == mWords[1]) ? false : EmitPhase(context, d, 2, c, w);
  } else {
    // Nothing ends before the first input: no gesture ran, and the end of
    // the initial state (-1) would pack into the key of another binding (a
    // continue for any state and any modifiers).
    if (e != kNoState) EmitPhase(context, e, 3, m, (d == kWheelState || e == kWheelState) ? mWords : w);
    if (d == kWheelState && e != kWheelState) {
      // The wheel begins at 0, 0, and its first step follows as a continue only when the exact
      // begin binding handled it.
      const sint32 zero[2] = {0, 0};
      result = EmitPhase(context, d, 1, c, zero);
      if (result) EmitPhase(context, d, 2, c, w);
    } else {
      result = EmitPhase(context, d, 1, c, w);
    }
    mnState = d;
    mnModifiers = c;
  }
  // Stored last, because an end into or out of the wheel state reports the words of the previous
  // event.
  mWords[0] = w[0];
  mWords[1] = w[1];
  return result;
}
