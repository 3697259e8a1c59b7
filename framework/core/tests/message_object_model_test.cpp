// The standard message against a field model over seeded runs of its
// operations: after each one the flag bits, the type, the data words, the
// held objects and every held object's reference count are compared; at the
// end the message must release its objects 3, 2 and 1, in that order.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQMessage.h"

namespace message_object_model {

// Each run draws an operation from a seeded generator, applies it to a real message and to a plain
// sModel, then reads the message back through its getters and queries. The held objects are cHeld
// instances that count their references and write their name into one shared list at each Release.
// A pool keeps one reference to each of them for the whole run, so their counts stay readable
// whatever the message does. A second test checks which interface ids a message answers and what a
// query does to its count.
constexpr uint32 kIIDHeld = 0x13572468;

// A held object whose count starts at 0, so the first cJQRefPtr brings it to 1. The list of
// releases is borrowed and must outlive the object.
class cHeld final : public cIJQUnknown {
 public:
  cHeld(int name, std::vector<int>* releases) : mnName(name), mpReleases(releases) {}
  bool QueryInterface(uint32 iid, void** out) override {
    // A refused id leaves both the out pointer and the count as they were.
    if (iid != kIIDHeld) return false;
    *out = this;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    // Every release is logged, not just the last one, and before the delete, because the list
    // pointer goes with the object.
    mpReleases->push_back(mnName);
    // Testing below 2 before decrementing covers a count of 0 as well, which would otherwise wrap
    // around as an unsigned value.
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  uint32 Count() const { return mnRefCount; }

 private:
  int mnName;
  std::vector<int>* mpReleases;
  uint32 mnRefCount = 0;
};

// The expected state. An object index of -1 goes with a cleared object flag, while a word's flag,
// once set, stays set for the rest of the run.
struct sModel {
  uint8 flags = 0;
  uint32 type = 0;
  JQMessageWord words[4] = {};
  int objects[3] = {-1, -1, -1};  // objects 1, 2 and 3: pool index or none
};

// Flag bit of each data word and object.
constexpr uint8 kWordBits[4] = {kJQMsgFlagData0, kJQMsgFlagData1, kJQMsgFlagData2, kJQMsgFlagData3};
constexpr uint8 kObjectBits[3] = {kJQMsgFlagObject1, kJQMsgFlagObject2, kJQMsgFlagObject3};

void SetWord(cJQMessage& m, int index, JQMessageWord value) {
  switch (index) {
    case 0:
      m.SetData0(value);
      break;
    case 1:
      m.SetData1(value);
      break;
    case 2:
      m.SetData2(value);
      break;
    default:
      m.SetData3(value);
      break;
  }
}

void SetObject(cJQMessage& m, int index, cIJQUnknown* object) {
  switch (index) {
    case 0:
      m.SetObject1(object);
      break;
    case 1:
      m.SetObject2(object);
      break;
    default:
      m.SetObject3(object);
      break;
  }
}

TEST(MessageObjectModel, SeededOperationsMatchAFieldModel) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // Declared before the pool and the message, so it is destroyed after them: their last releases
    // still write into it, also when an ASSERT leaves the test early.
    std::vector<int> releases;
    std::vector<cJQRefPtr<cHeld>> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back(new cHeld(i, &releases));
    cJQRefPtr<cJQMessage> message(JQNewMessage());
    cJQRefPtr<cJQMessage> other(JQNewMessage());
    other->SetType(2);
    sModel model;
    for (int step = 0; step < 60; ++step) {
      std::ostringstream where;
      where << "seed " << seed << " step " << step;
      int op = static_cast<int>(rng() % 6);
      if (op == 0) {
        model.type = rng() % 4;
        message->SetType(model.type);
        // Type 0 counts as no type and clears the flag, unlike a data word, where setting 0 still
        // raises its flag.
        model.flags = static_cast<uint8>(model.type ? model.flags | kJQMsgFlagType : model.flags & ~kJQMsgFlagType);
      } else if (op == 1) {
        int index = static_cast<int>(rng() % 4);
        model.words[index] = rng() % 3;  // 0 is a value like any other
        SetWord(*message, index, model.words[index]);
        model.flags |= kWordBits[index];
      } else if (op <= 3) {
        int index = static_cast<int>(rng() % 3);
        int object = static_cast<int>(rng() % 4) - 1;       // -1: none
        // Setting the object a slot already holds must leave its count unchanged; with -1 this
        // clears an empty slot again.
        if (rng() % 3 == 0) object = model.objects[index];  // the same one again
        SetObject(*message, index, object < 0 ? nullptr : pool[object].get());
        model.objects[index] = object;
        model.flags =
            static_cast<uint8>(object < 0 ? model.flags & ~kObjectBits[index] : model.flags | kObjectBits[index]);
      } else if (op == 4) {
        // A new message of the same type: only the type and its flag.
        cIJQMessage* same = nullptr;
        ASSERT_TRUE(message->CreateSameType(kIIDJQMessage, reinterpret_cast<void**>(&same))) << where.str();
        EXPECT_EQ(same->GetType(), model.type) << where.str();
        EXPECT_EQ(static_cast<cJQMessage*>(same)->GetFlags(), model.type ? kJQMsgFlagType : 0) << where.str();
        EXPECT_FALSE(same->HasData0() || same->HasObject1() || same->HasObject3()) << where.str();
        EXPECT_EQ(static_cast<cJQMessage*>(same)->GetRefCount(), 1u) << where.str();
        // The new message arrives with one reference owned by the caller, given back here.
        same->Release();
        void* refused = nullptr;
        EXPECT_FALSE(message->CreateSameType(0x12345678, &refused)) << where.str();
      } else {
        // The other message has type 2 and the model's type runs from 0 to 3, so the comparisons
        // see lower, equal and higher types.
        EXPECT_EQ(message->IsSameType(other), model.type == 2) << where.str();
        EXPECT_EQ(message->IsTypeBelow(other), model.type < 2) << where.str();
        EXPECT_EQ(other->IsTypeBelow(message), 2 < model.type) << where.str();
      }

      ASSERT_EQ(message->GetFlags(), model.flags) << where.str();
      EXPECT_EQ(message->GetType(), model.type) << where.str();
      EXPECT_EQ(message->HasData0(), (model.flags & kJQMsgFlagData0) != 0) << where.str();
      EXPECT_EQ(message->HasData1(), (model.flags & kJQMsgFlagData1) != 0) << where.str();
      EXPECT_EQ(message->HasData2(), (model.flags & kJQMsgFlagData2) != 0) << where.str();
      EXPECT_EQ(message->HasData3(), (model.flags & kJQMsgFlagData3) != 0) << where.str();
      EXPECT_EQ(message->GetData0(), model.words[0]) << where.str();
      EXPECT_EQ(message->GetData1(), model.words[1]) << where.str();
      EXPECT_EQ(message->GetData2(), model.words[2]) << where.str();
      EXPECT_EQ(message->GetData3(), model.words[3]) << where.str();
      EXPECT_EQ(message->HasObject1(), model.objects[0] >= 0) << where.str();
      EXPECT_EQ(message->HasObject2(), model.objects[1] >= 0) << where.str();
      EXPECT_EQ(message->HasObject3(), model.objects[2] >= 0) << where.str();
      // Object 2 is read as a plain pointer that adds no reference, so nothing is released here;
      // objects 1 and 3 are reached by query below.
      EXPECT_EQ(message->GetObject2(), model.objects[1] < 0 ? nullptr : pool[model.objects[1]].get()) << where.str();
      for (int slot : {0, 2}) {
        void* out = nullptr;
        bool answered = slot == 0 ? message->QueryObject1(kIIDHeld, &out) : message->QueryObject3(kIIDHeld, &out);
        int held = model.objects[slot];
        // This has to stop the test on a mismatch: an answer from an empty slot would index the
        // pool with -1 below.
        ASSERT_EQ(answered, held >= 0) << where.str() << " object " << slot + 1;
        if (answered) {
          EXPECT_EQ(out, pool[held].get()) << where.str();
          // Gives back the reference the query added; without it the count check below would be
          // one too high.
          static_cast<cHeld*>(out)->Release();
        }
        EXPECT_FALSE(slot == 0 ? message->QueryObject1(0x1111, &out) : message->QueryObject3(0x1111, &out))
            << where.str() << ": an id the object does not answer";
      }
      for (int i = 0; i < 3; ++i) {
        uint32 holds = 0;
        // An object held in two slots counts twice: with objects {1, -1, 1}, pool object 1 must
        // stand at 3 and the other two at 1.
        for (int o : model.objects) holds += o == i;
        ASSERT_EQ(pool[i]->Count(), 1 + holds) << where.str() << " object pool " << i;
      }
    }
    // Objects 3, 2 and 1, in that order, when the message goes.
    releases.clear();
    // The steps above logged releases too, hence the emptied list. Dropping the last reference
    // destroys the message; with objects {0, -1, 2} the log must then read 2, 0.
    message.Clear();
    std::vector<int> expected;
    for (int slot : {2, 1, 0})
      if (model.objects[slot] >= 0) expected.push_back(model.objects[slot]);
    EXPECT_EQ(releases, expected) << "seed " << seed;
    // Only the pool's own reference may be left.
    for (auto& held : pool) EXPECT_EQ(held->Count(), 1u) << "seed " << seed;
  }
}

TEST(MessageObjectModel, AnswersItsInterfaceIds) {
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  for (uint32 iid : {kIIDJQUnknown, kIIDJQMessage, kIIDJQMessage2}) {
    void* out = nullptr;
    ASSERT_TRUE(message->QueryInterface(iid, &out)) << iid;
    EXPECT_EQ(out, static_cast<cIJQMessage*>(message.get()));
    EXPECT_EQ(message->GetRefCount(), 2u);
    // Undoes the query's reference, so the next id starts from a count of 1 again.
    message->Release();
  }
  void* out = nullptr;
  EXPECT_FALSE(message->QueryInterface(kIIDJQFlaggedMessage, &out));
  // A refused query must not add a reference.
  EXPECT_EQ(message->GetRefCount(), 1u);
}

}  // namespace message_object_model
