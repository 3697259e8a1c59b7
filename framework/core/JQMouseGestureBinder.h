#pragma once
// The mouse-gesture binder: turns input events into events of an attribute
// object (the context of each dispatch). Button and key events are looked up
// in an event table by key; mouse moves, buttons and the wheel drive a small
// gesture state machine whose phases (1 begin, 2 continue, 3 end) are looked
// up in a gesture table. Every hit asks the context (HandleQuery) with the
// bound output event id and a value.
#include <map>

#include "framework/core/JQAttributeObjectIf.h"

constexpr uint32 kCLSIDJQMouseGestureBinder = 0xBC168268;
constexpr uint32 kIIDJQMouseGestureBinder = 0x9C168262;
constexpr uint32 kTypeGestureValue = 0x5B661BFD;

// The value of a gesture event: two signed words.
class cJQGestureValue : public cAttributeValue {
 public:
  cJQGestureValue() = default;
  cJQGestureValue(sint32 first, sint32 second) : mnFirst(first), mnSecond(second) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeGestureValue; }
  uint32 GetObjectSize() const override { return sizeof(cJQGestureValue); }
  uint32 GetDataSize() const override { return 8; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }

  sint32 mnFirst = 0;
  sint32 mnSecond = 0;
};

// An input event: codes 4 to 6 go to the event table, 7 to 14 to the
// gesture machine. Key events carry the virtual key in word 1 and the
// modifier word in word 2 (shift, ctrl and alt, 0 to 7; a word with other
// bits, such as held mouse buttons, matches no binding). Flags bits 16-18
// are the modifiers, bits 20-22 the held buttons, the low 16 bits the wheel
// delta. The first gesture event after construction ends nothing.
struct sJQInputEvent {
  sint32 code = 0;
  sint32 word1 = 0;
  sint32 word2 = 0;
  uint32 flags = 0;
};

struct sJQEventKey {
  sint32 word1 = 0;
  sint32 word2 = 0;
  sint32 sub = 0;
  sint32 key = 0;  // 72 x word 1 + 8 x word 2 + sub
};

struct sJQGestureKey {
  sint32 state = 0;      // 0 to 7; 8 any
  sint32 phase = 0;      // 1 begin, 2 continue, 3 end
  sint32 modifiers = 0;  // 0 to 7; 8 any
  float factor = 1.0f;   // applied to the event words
  sint32 key = 0;        // state + 9 x phase + 36 x modifiers
};

class cIJQMouseGestureBinder : public cIJQUnknown {
 public:
  virtual bool Dispatch(const sJQInputEvent& event, cIJQAttributeObject* context) = 0;
  // The value is not copied: the caller keeps it alive while it is bound.
  virtual bool BindEvent(sint32 word1, sint32 word2, sint32 sub, uint32 outputEventId, cAttributeValue* value) = 0;
  virtual bool BindEventKey(const sJQEventKey& key, uint32 outputEventId, cAttributeValue* value) = 0;
  virtual bool BindGesture(sint32 state, sint32 phase, sint32 modifiers, uint32 outputEventId) = 0;
  virtual bool BindGestureKey(const sJQGestureKey& key, uint32 outputEventId) = 0;
  virtual bool DispatchEventTable(cIJQAttributeObject* context, sint32 code, sint32 word1, sint32 word2,
                                  uint32 flags) = 0;
  virtual bool DispatchGesture(cIJQAttributeObject* context, sint32 code, sint32 word1, sint32 word2,
                               uint32 flags) = 0;

 protected:
  ~cIJQMouseGestureBinder() = default;
};

class cJQMouseGestureBinder : public cIJQMouseGestureBinder {
 public:
  cJQMouseGestureBinder() = default;
  virtual ~cJQMouseGestureBinder() = default;

  // Answers 1 and kIIDJQMouseGestureBinder.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool Dispatch(const sJQInputEvent& event, cIJQAttributeObject* context) override;
  bool BindEvent(sint32 word1, sint32 word2, sint32 sub, uint32 outputEventId, cAttributeValue* value) override;
  bool BindEventKey(const sJQEventKey& key, uint32 outputEventId, cAttributeValue* value) override;
  bool BindGesture(sint32 state, sint32 phase, sint32 modifiers, uint32 outputEventId) override;
  bool BindGestureKey(const sJQGestureKey& key, uint32 outputEventId) override;
  bool DispatchEventTable(cIJQAttributeObject* context, sint32 code, sint32 word1, sint32 word2,
                          uint32 flags) override;
  bool DispatchGesture(cIJQAttributeObject* context, sint32 code, sint32 word1, sint32 word2, uint32 flags) override;

  sint32 GetState() const { return mnState; }
  sint32 GetModifiers() const { return mnModifiers; }

 private:
  struct sEventBinding {
    sJQEventKey key;
    uint32 outputEventId;
    cAttributeValue* value;
  };
  struct sGestureBinding {
    sJQGestureKey key;
    uint32 outputEventId;
  };
  bool EmitEventKey(cIJQAttributeObject* context, sint32 key);
  bool EmitGestureKey(cIJQAttributeObject* context, sint32 key, const sint32 words[2]);
  bool EmitPhase(cIJQAttributeObject* context, sint32 state, sint32 phase, sint32 modifiers, const sint32 words[2]);

  uint32 mnRefCount = 0;
  std::multimap<sint32, sEventBinding> mEvents;
  std::multimap<sint32, sGestureBinding> mGestures;
  sint32 mnState = -1;
  sint32 mnModifiers = -1;
  sint32 mWords[2] = {0, 0};
  bool mbLatch[3] = {false, false, false};
  sint32 mnWheel = 0;
};
