// The mouse-gesture binder driven by seeded sequences of window messages, as
// the window manager routes them ({type, p1, p2, p3}: key messages with the
// virtual key and the modifier word, mouse messages with x, y and the
// modifier and button bits in p3's high half, the wheel delta in its low
// half), and checked against a small reference model of the binding rules:
// which bindings answer, in which order, with which values, and whether the
// dispatch reports the input as handled.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMouseGestureBinder.h"
#include "framework/core/JQWinMsgHandler.h"

namespace {

// Window message types and modifier bits as the window manager sends them.
enum : sint32 {
  kMsgCharacter = 4,
  kMsgKeyDown = 5,
  kMsgKeyUp = 6,
  kMsgDownL = 7,
  kMsgDownR = 8,
  kMsgDownM = 9,
  kMsgUpL = 10,
  kMsgUpR = 11,
  kMsgUpM = 12,
  kMsgMove = 13,
  kMsgWheel = 14,
};
enum : uint32 { kShift = 0x1, kCtrl = 0x2, kAlt = 0x4, kButtonL = 0x10, kButtonR = 0x20, kButtonM = 0x40 };

// What reached the target: the output event id and the value it carried.
struct sHit {
  uint32 id = 0;
  bool gesture = false;
  sint32 first = 0, second = 0;     // a gesture value
  const cAttributeValue* value = nullptr;  // a key binding's value
  bool operator==(const sHit& o) const {
    return id == o.id && gesture == o.gesture && first == o.first && second == o.second && value == o.value;
  }
};
std::ostream& operator<<(std::ostream& out, const sHit& h) {
  char text[64];
  if (h.gesture)
    snprintf(text, sizeof text, "%x{%d,%d}", h.id, h.first, h.second);
  else
    snprintf(text, sizeof text, "%x(%p)", h.id, static_cast<const void*>(h.value));
  return out << text;
}

// Which output ids the target refuses: every id whose low bits are 3.
bool Answer(uint32 id) { return (id & 3) != 3; }

class cTarget : public cJQAttributeObject {
 public:
  cTarget() { AddRef(); }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue* value) override {
    sHit hit;
    hit.id = id;
    if (value && value->GetTypeId() == kTypeGestureValue) {
      const auto* g = static_cast<const cJQGestureValue*>(value);
      hit.gesture = true;
      hit.first = g->mnFirst;
      hit.second = g->mnSecond;
    } else {
      hit.value = value;
    }
    hits.push_back(hit);
    return Answer(id);
  }
  std::vector<sHit> hits;
};

// The binding rules, from their description: key bindings by virtual key,
// modifier code and key-event code (1 first press, 2 every press, 4
// release); mouse bindings by source (0 left, 1 right, 2 middle, 3 none, 4
// wheel, 5 left and middle, 6 middle and right, 7 left and right; 8 any),
// phase (1 start, 2 continue, 3 end) and modifier index (shift, ctrl and
// alt as bits 0-2; 8 any), each with its scale.
struct sModel {
  struct sKeyBinding {
    sint32 vk, modifiers, event;
    uint32 id;
    const cAttributeValue* value;
  };
  struct sMouseBinding {
    sint32 source, phase, modifiers;
    float scale;
    uint32 id;
  };
  std::vector<sKeyBinding> keys;      // in the order bound
  std::vector<sMouseBinding> mice;    // in the order bound
  std::vector<sHit> hits;
  bool connected = true;  // false: the target is gone, nothing is reached

  bool started = false;  // a source has been chosen since construction
  sint32 source = 0, modifiers = 0;
  sint32 last[2] = {0, 0};
  bool downL = false, downR = false, downM = false;  // pressed since the last release
  sint32 wheel = 0;

  // The first binding made for an input is the one that answers.
  bool Key(sint32 vk, sint32 modifiers, sint32 event) {
    for (const auto& k : keys) {
      if (k.vk != vk || k.modifiers != modifiers || k.event != event) continue;
      if (!connected) return false;
      hits.push_back({k.id, false, 0, 0, k.value});
      return Answer(k.id);
    }
    return false;
  }
  bool Mouse(sint32 src, sint32 phase, sint32 mods, const sint32 words[2]) {
    for (const auto& b : mice) {
      if (b.source != src || b.phase != phase || b.modifiers != mods) continue;
      if (!connected) return false;
      const sint32 first = static_cast<sint32>(static_cast<float>(words[0]) * b.scale);
      const sint32 second = static_cast<sint32>(static_cast<float>(words[1]) * b.scale);
      hits.push_back({b.id, true, first, second, nullptr});
      return Answer(b.id);
    }
    return false;
  }
  // A phase reaches the exact binding, then the ones for any source and
  // any modifiers, for the source with any modifiers, and for any source
  // with the modifiers; the exact one's answer counts.
  bool Phase(sint32 src, sint32 phase, sint32 mods, const sint32 words[2]) {
    const bool result = Mouse(src, phase, mods, words);
    Mouse(8, phase, 8, words);
    Mouse(src, phase, 8, words);
    Mouse(8, phase, mods, words);
    return result;
  }

  bool Message(const cJQWinMessage& m) {
    const auto p1 = static_cast<sint32>(m.p1), p2 = static_cast<sint32>(m.p2);
    const auto p3 = static_cast<uint32>(m.p3);
    switch (m.type) {
      case kMsgKeyDown: {
        if (p2 < 0 || p2 > 7) return false;  // a modifier word with button bits names no key binding
        bool result = p3 == 1 && Key(p1, p2, 1);
        if (Key(p1, p2, 2)) result = true;
        return result;
      }
      case kMsgKeyUp:
        if (p2 < 0 || p2 > 7) return false;
        return Key(p1, p2, 4);
      case kMsgDownL:
      case kMsgDownR:
      case kMsgDownM:
      case kMsgUpL:
      case kMsgUpR:
      case kMsgUpM:
      case kMsgMove:
      case kMsgWheel:
        return Gesture(static_cast<sint32>(m.type), p1, p2, p3);
      default:
        return false;
    }
  }

  bool Gesture(sint32 type, sint32 x, sint32 y, uint32 p3) {
    sint32 words[2] = {x, y};
    const sint32 mods = static_cast<sint32>((p3 >> 16) & 7);
    const uint32 buttons = (p3 >> 16) & (kButtonL | kButtonR | kButtonM);
    if (type == kMsgDownL) downL = true;
    if (type == kMsgDownR) downR = true;
    if (type == kMsgDownM) downM = true;
    if (type == kMsgUpL || type == kMsgUpR || type == kMsgUpM) downL = downR = downM = false;

    sint32 next;
    const bool wheelMessage = type == kMsgWheel && !(started && source == 2);
    if (type == kMsgDownL) {
      next = downM ? 5 : downR ? 7 : 3;
    } else if (type == kMsgDownR) {
      next = downM ? 6 : downL ? 7 : 3;
    } else if (type == kMsgDownM) {
      next = downL ? 5 : downR ? 6 : 3;
    } else if (wheelMessage) {
      next = 4;
      const auto delta = static_cast<sint32>(static_cast<sint16>(p3 & 0xFFFF));
      wheel = started && source == 4 ? wheel + delta : delta;
      words[0] = 0;
      words[1] = wheel;
    } else {
      const bool l = buttons & kButtonL, r = buttons & kButtonR, m = buttons & kButtonM;
      if (l && m)
        next = 5;
      else if (m && r)
        next = 6;
      else if (l)
        next = r ? 7 : 0;
      else if (r)
        next = 1;
      else if (m && !(started && source == 4))
        next = 2;
      else
        next = 3;
    }

    bool result;
    if (started && next == source && mods == modifiers) {
      result = words[0] == last[0] && words[1] == last[1] ? false : Phase(next, 2, mods, words);
    } else {
      // The old source ends (a wheel ends with its last sum); nothing ends
      // before the first input.
      if (started) Phase(source, 3, modifiers, next == 4 || source == 4 ? last : words);
      if (next == 4 && !(started && source == 4)) {
        const sint32 zero[2] = {0, 0};
        result = Phase(4, 1, mods, zero);
        if (result) Phase(4, 2, mods, words);
      } else {
        result = Phase(next, 1, mods, words);
      }
      started = true;
      source = next;
      modifiers = mods;
    }
    last[0] = words[0];
    last[1] = words[1];
    return result;
  }
};

sJQInputEvent Event(const cJQWinMessage& m) {
  return sJQInputEvent{static_cast<sint32>(m.type), static_cast<sint32>(m.p1), static_cast<sint32>(m.p2),
                       static_cast<uint32>(m.p3)};
}

// A user at the mouse and keyboard: buttons go down and up, the pointer
// moves with what is held, modifiers change mid-drag, the wheel turns, keys
// are pressed with the modifier word the window manager sends (the held
// buttons included).
class cUser {
 public:
  explicit cUser(uint32 seed) : mRandom(seed) {}
  cJQWinMessage Next() {
    const sint32 what = Pick(0, 19);
    if (what == 0) mMods = static_cast<uint32>(Pick(0, 7));
    if (what <= 6) {  // a move, mostly small steps
      mX += Pick(-3, 3);
      mY += Pick(-3, 3);
      if (Pick(0, 9) == 0) mX = mY = Pick(0, 1) ? 0 : 40;  // back to a spot already seen
      return Mouse(kMsgMove, 0);
    }
    if (what <= 9) {  // a button goes down
      const sint32 button = Pick(0, 2);
      mHeld |= kButtonL << button;
      return Mouse(kMsgDownL + button, 0);
    }
    if (what <= 11) {  // a button comes up
      const sint32 button = Pick(0, 2);
      mHeld &= ~(kButtonL << button);
      return Mouse(kMsgUpL + button, 0);
    }
    if (what <= 14) {
      static const sint32 kDeltas[] = {120, -120, 240, 60, -30000};
      return Mouse(kMsgWheel, kDeltas[Pick(0, 4)]);
    }
    if (what <= 18) {  // a key, with the modifier word of the moment
      static const sint32 kKeys[] = {37, 38, 45, 48, 52, 55, 70, 187};
      const sint32 key = kKeys[Pick(0, 7)];
      const uint32 word = Pick(0, 3) == 0 ? mMods | mHeld : mMods & 3;
      const uint32 repeat = static_cast<uint32>(Pick(0, 2));  // 1: the first press
      return cJQWinMessage(Pick(0, 3) ? kMsgKeyDown : kMsgKeyUp, JQValueWord(key), JQValueWord(word),
                           JQValueWord(repeat));
    }
    // Something the binder does not bind.
    static const uint32 kOthers[] = {kMsgCharacter, 1, 3, 15, 28};
    return cJQWinMessage(kOthers[Pick(0, 4)], JQValueWord('a'), 0, 0);
  }

 private:
  sint32 Pick(sint32 low, sint32 high) { return std::uniform_int_distribution<sint32>(low, high)(mRandom); }
  cJQWinMessage Mouse(sint32 type, sint32 delta) {
    const uint32 p3 = ((mMods | mHeld) << 16) | (static_cast<uint32>(delta) & 0xFFFF);
    return cJQWinMessage(static_cast<uint32>(type), JQValueWord(static_cast<uint32>(mX)),
                         JQValueWord(static_cast<uint32>(mY)), JQValueWord(p3));
  }
  std::mt19937 mRandom;
  uint32 mMods = 0, mHeld = 0;
  sint32 mX = 40, mY = 40;
};

struct GestureBinderModel : ::testing::Test {
  cJQRefPtr<cJQMouseGestureBinder> binder{new cJQMouseGestureBinder()};
  cTarget* target = new cTarget();
  sModel model;
  uint32 nextId = 0x1000;
  cAttributeValueNone values[4] = {cAttributeValueNone(1), cAttributeValueNone(2), cAttributeValueNone(3),
                                   cAttributeValueNone(4)};

  ~GestureBinderModel() override { target->Release(); }

  void BindKey(sint32 vk, sint32 modifiers, sint32 event, const cAttributeValue* value) {
    const uint32 id = nextId++;
    binder->BindEvent(vk, modifiers, event, id, const_cast<cAttributeValue*>(value));
    model.keys.push_back({vk, modifiers, event, id, value});
  }
  void BindMouse(sint32 source, sint32 phase, sint32 modifiers, float scale) {
    const uint32 id = nextId++;
    binder->BindGestureKey(sJQGestureKey{source, phase, modifiers, scale, source + 9 * phase + 36 * modifiers}, id);
    model.mice.push_back({source, phase, modifiers, scale, id});
  }

  // The bindings the camera controllers make, and a few for any source or
  // any modifiers, some inputs bound twice.
  void BindLikeTheControllers(std::mt19937& random) {
    auto pick = [&](sint32 low, sint32 high) { return std::uniform_int_distribution<sint32>(low, high)(random); };
    static const float kScales[] = {1.0f, -0.5f, -1.0f, 1.0f / 120.0f, 0.5f};
    for (sint32 source : {0, 2, 4, 5})
      for (sint32 phase : {1, 2})
        for (sint32 modifiers = 0; modifiers < 8; ++modifiers)
          if (pick(0, 2)) BindMouse(source, phase, modifiers, kScales[pick(0, 4)]);
    for (sint32 extra = 0; extra < 12; ++extra) {
      const sint32 source = pick(0, 3) ? pick(0, 8) : 8;
      const sint32 modifiers = pick(0, 3) ? pick(0, 8) : 8;
      BindMouse(source, pick(1, 3), modifiers, kScales[pick(0, 4)]);
    }
    for (sint32 vk : {37, 38, 52, 55, 70, 187})
      for (sint32 modifiers : {0, 1, 2})
        for (sint32 event : {1, 2, 4})
          if (pick(0, 1)) BindKey(vk, modifiers, event, &values[pick(0, 3)]);
    BindKey(37, 0, 2, &values[3]);  // bound again: the first binding stays the one that answers
    BindMouse(0, 2, 0, 2.0f);
  }
};

TEST_F(GestureBinderModel, SeededMessageSequencesMatchTheModel) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    binder = new cJQMouseGestureBinder();
    model = sModel();
    std::mt19937 random(seed);
    BindLikeTheControllers(random);
    cUser user(seed * 7919u);
    for (int step = 0; step < 400; ++step) {
      const cJQWinMessage message = user.Next();
      // Now and then the target is gone (the manager passes null): nothing
      // is reached, but the binder still follows the input.
      const bool gone = step % 97 == 50;
      model.connected = !gone;
      target->hits.clear();
      model.hits.clear();
      const bool want = model.Message(message);
      const bool got = binder->Dispatch(Event(message), gone ? nullptr : target);
      ASSERT_EQ(got, want) << "step " << step << " message {" << message.type << ", " << int64_t(message.p1)
                           << ", " << int64_t(message.p2) << ", " << std::hex << message.p3 << "}";
      ASSERT_EQ(target->hits, model.hits) << "step " << step << " message {" << message.type << ", "
                                          << int64_t(message.p1) << ", " << int64_t(message.p2) << ", " << std::hex
                                          << message.p3 << "}";
    }
  }
}

// A drag with the left button: it starts once, continues with every new
// position, ends when the modifiers change mid-drag and a new drag starts
// under the new modifiers; a wheel turn during the drag ends it with its
// last position.
TEST_F(GestureBinderModel, DragStartsContinuesAndRestartsWhenTheModifiersChange) {
  BindMouse(0, 1, 0, 1.0f);  // 0x1000 start
  BindMouse(0, 2, 0, 1.0f);  // 0x1001 continue
  BindMouse(0, 3, 0, 1.0f);  // 0x1002 end
  BindMouse(0, 1, 1, 0.5f);  // 0x1003 start with shift (refused by the target)
  BindMouse(0, 2, 1, 0.5f);  // 0x1004 continue with shift
  BindMouse(4, 3, 1, 1.0f);  // 0x1005 wheel end with shift
  const uint32 held = kButtonL << 16;
  auto send = [&](uint32 type, sint32 x, sint32 y, uint32 p3) {
    target->hits.clear();
    return binder->Dispatch(sJQInputEvent{sint32(type), x, y, p3}, target);
  };
  auto gesture = [](uint32 id, sint32 a, sint32 b) { return sHit{id, true, a, b, nullptr}; };

  EXPECT_TRUE(send(kMsgMove, 10, 10, held));
  EXPECT_EQ(target->hits, std::vector<sHit>{gesture(0x1000, 10, 10)}) << "the first input ends nothing";
  EXPECT_TRUE(send(kMsgMove, 12, 10, held));
  EXPECT_EQ(target->hits, std::vector<sHit>{gesture(0x1001, 12, 10)});
  EXPECT_FALSE(send(kMsgMove, 12, 10, held)) << "nothing moved";
  EXPECT_TRUE(target->hits.empty());
  EXPECT_FALSE(send(kMsgMove, 13, 11, held | (kShift << 16))) << "the shift start is refused";
  EXPECT_EQ(target->hits, (std::vector<sHit>{gesture(0x1002, 13, 11), gesture(0x1003, 6, 5)}));
  EXPECT_TRUE(send(kMsgMove, 15, 11, held | (kShift << 16)));
  EXPECT_EQ(target->hits, std::vector<sHit>{gesture(0x1004, 7, 5)});
  EXPECT_FALSE(send(kMsgWheel, 15, 11, held | (kShift << 16) | 120)) << "no wheel start bound";
  EXPECT_TRUE(target->hits.empty()) << "the shifted drag has no end binding";
  EXPECT_FALSE(send(kMsgMove, 20, 20, 0));
  EXPECT_EQ(target->hits, std::vector<sHit>{gesture(0x1005, 0, 120)}) << "the wheel ends with its sum";
}

// The first input a new binder sees ends nothing: no end binding is reached,
// and a continue binding for any source and modifiers is not reached either.
TEST_F(GestureBinderModel, TheFirstInputEndsNothing) {
  BindMouse(8, 3, 8, 1.0f);  // 0x1000 any end
  BindMouse(8, 2, 8, 1.0f);  // 0x1001 any continue
  BindMouse(3, 1, 0, 1.0f);  // 0x1002 hover start
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{kMsgMove, 4, 5, 0}, target));
  EXPECT_EQ(target->hits, std::vector<sHit>(1, sHit{0x1002, true, 4, 5, nullptr}));
}

// A key pressed while a mouse button is held comes with the button bits in
// its modifier word; it reaches no binding, and never another key's.
TEST_F(GestureBinderModel, KeyWithButtonBitsReachesNoOtherKey) {
  BindKey(55, 1, 2, &values[0]);  // 0x1000: '7' with shift
  BindKey(52, 2, 2, &values[1]);  // 0x1001: '4' with ctrl
  BindKey(48, 0, 2, &values[2]);  // 0x1002: '0'
  struct sCase {
    sint32 key;
    uint32 modifiers;
  } cases[] = {
      {48, kButtonM},           // 72 x 48 + 8 x 64 = 72 x 55 + 8
      {45, kButtonM | kShift},  // 72 x 45 + 8 x 65 = 72 x 52 + 16
      {48, kButtonL | kButtonR | kButtonM | kAlt | kCtrl | kShift},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " with " + std::to_string(c.modifiers));
    target->hits.clear();
    EXPECT_FALSE(binder->Dispatch(sJQInputEvent{kMsgKeyDown, c.key, sint32(c.modifiers), 0}, target));
    EXPECT_FALSE(binder->Dispatch(sJQInputEvent{kMsgKeyUp, c.key, sint32(c.modifiers), 0}, target));
    EXPECT_TRUE(target->hits.empty());
  }
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{kMsgKeyDown, 48, 0, 0}, target));
  EXPECT_EQ(target->hits, std::vector<sHit>(1, sHit{0x1002, false, 0, 0, &values[2]}));
}

}  // namespace
