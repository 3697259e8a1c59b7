// The attribute-object base: counts and the connection flag, sending and
// asking along registry links, the attribute-info registry and class tables,
// and the float attribute values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQNodeIds.h"

namespace {

// Records what reaches it; a query answers `answer`.
struct cProbe final : cJQAttributeObject {
  struct sCall {
    uint32 id;
    cIJQAttributeObject* sender;
    bool query;
  };
  explicit cProbe(bool* destroyed = nullptr) : mpDestroyed(destroyed) {}
  ~cProbe() override {
    if (mpDestroyed) *mpDestroyed = true;
  }
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    // Connection notices are left out of the record, so the call counts in the tests cover only
    // the events the tests send. The base still gets every event, these included.
    if (id != kMsgConnectionChanged) calls.push_back({id, sender, false});
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
  }
  // Does not go on to the base, so a queried probe answers from its own field and never asks its
  // own listeners. A test that wants the base's answer has to call the base version by its
  // qualified name.
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    calls.push_back({id, nullptr, true});
    return answer;
  }
  // The raw word behind the reference count. It carries kConnectionFlag beside the count, so it
  // equals GetRefCount() only while the object has no outgoing links.
  uint32 CountWord() const { return mnCountWord; }
  std::vector<sCall> calls;
  bool answer = true;
  // Borrowed: the destructor writes through it, so the bool must outlive the probe. Null when the
  // test does not watch for destruction.
  bool* mpDestroyed;
};

// A new object starts with no references, so the loop of AddRef calls sets the exact count. With 1
// the Release answers 0 and destroys the probe; with 3 it answers 2 and the probe lives on.
TEST(AttributeObject, ReleaseAtCountsOneAndThree) {
  struct sCase {
    uint32 refs;
    uint32 expected;
    bool destroyed;
  };
  for (sCase c : {sCase{1, 0, true}, sCase{3, 2, false}}) {
    bool destroyed = false;
    auto* object = new cProbe(&destroyed);
    for (uint32 i = 0; i < c.refs; ++i) object->AddRef();
    EXPECT_EQ(object->Release(), c.expected) << c.refs;
    EXPECT_EQ(destroyed, c.destroyed) << c.refs;
    // Only a surviving probe may be touched again. For the case of 3 the loop releases twice more,
    // getting 1 and then 0, which frees it.
    if (!destroyed)
      while (object->Release() != 0) {
      }
  }
}

// The reference pointer holds the one count each case starts from. Two ids hand out a new
// reference, so the count becomes 2; the NoRef id gives the same pointer and leaves the count at
// 1, so its caller must not release it.
TEST(AttributeObject, QueryInterfaceAnswersItsThreeIds) {
  cJQRefPtr<cProbe> object(new cProbe());
  struct sCase {
    uint32 iid;
    bool answered;
    uint32 refsAfter;
  };
  for (sCase c : {sCase{1, true, 2}, sCase{kIIDJQAttributeObject, true, 2}, sCase{kIIDJQAttributeObjectNoRef, true, 1},
                  sCase{0x12345678, false, 1}}) {
    // Preset to a value that is neither null nor a real object, so a refused query that cleared
    // the pointer would be told apart from one that left it alone.
    void* out = reinterpret_cast<void*>(uintptr_t(1));
    EXPECT_EQ(object->QueryInterface(c.iid, &out), c.answered) << std::hex << c.iid;
    EXPECT_EQ(object->GetRefCount(), c.refsAfter) << std::hex << c.iid;
    if (c.answered) {
      EXPECT_EQ(out, static_cast<cIJQAttributeObject*>(object.get()));
      // Gives back the reference the query added, which returns the count to 1 for the next case.
      if (c.refsAfter == 2) object->Release();
    } else {
      EXPECT_EQ(out, reinterpret_cast<void*>(uintptr_t(1))) << "out untouched";
    }
  }
  EXPECT_FALSE(object->QueryInterface(1, nullptr)) << "null out";
  EXPECT_EQ(object->GetRefCount(), 1u);
}

// Connect takes the event, the listener and the id the listener will receive. The flag belongs to
// the source side alone and shares a word with the count, so AddRef and Release must mask it out:
// with one link set they still answer 2 and 1.
TEST(AttributeObject, CountsLeaveOutTheConnectionFlagWhichFollowsTheLastLink) {
  cJQRefPtr<cProbe> source(new cProbe()), listener(new cProbe());
  ASSERT_TRUE(source->Connect(7, listener.get(), 70));
  EXPECT_TRUE(source->HasConnections());
  EXPECT_FALSE(listener->HasConnections()) << "a listener is no source";
  EXPECT_EQ(source->AddRef(), 2u);
  EXPECT_EQ(source->Release(), 1u);
  EXPECT_NE(source->CountWord() & cJQAttributeObject::kConnectionFlag, 0u);
  ASSERT_TRUE(source->Connect(8, listener.get(), 80));
  ASSERT_TRUE(source->Disconnect(7, listener.get(), 70));
  EXPECT_TRUE(source->HasConnections()) << "one link left";
  // Disconnect names the same three values as Connect. Removing this second link clears the flag,
  // and the whole word is then the bare count of 1.
  ASSERT_TRUE(source->Disconnect(8, listener.get(), 80));
  EXPECT_FALSE(source->HasConnections());
  EXPECT_EQ(source->CountWord(), 1u);
  source->SendEvent(7, 0, nullptr);
  EXPECT_TRUE(listener->calls.empty());
}

// The same event reaches a as 50 and b as 51, because each link carries its own id to deliver. The
// link of event 6 to the same b must stay silent, so b records one call and not two.
TEST(AttributeObject, ListenersGetTheirLinkEventIdAndTheSender) {
  cJQRefPtr<cProbe> source(new cProbe()), a(new cProbe()), b(new cProbe());
  source->Connect(5, a.get(), 50);
  source->Connect(5, b.get(), 51);
  source->Connect(6, b.get(), 60);
  cAttributeValueF1 payload(2.5f);
  source->SendEvent(5, 0, &payload);
  ASSERT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(a->calls[0].id, 50u);
  EXPECT_EQ(a->calls[0].sender, source.get());
  ASSERT_EQ(b->calls.size(), 1u) << "only the links of event 5";
  EXPECT_EQ(b->calls[0].id, 51u);
}

// The answer is true only when there is at least one listener and all of them answer true. No
// listener gives false, and a false answer does not end the round: for {false, true} the second
// listener is asked as well.
TEST(AttributeObject, SendQueryAsksEveryListener) {
  struct sCase {
    std::vector<bool> answers;
    bool expected;
  };
  for (const sCase& c : {sCase{{}, false}, sCase{{true}, true}, sCase{{false}, false}, sCase{{true, false}, false},
                         sCase{{false, true}, false}, sCase{{true, true}, true}}) {
    cJQRefPtr<cProbe> source(new cProbe());
    std::vector<cJQRefPtr<cProbe>> listeners;
    for (bool answer : c.answers) {
      listeners.emplace_back(new cProbe());
      listeners.back()->answer = answer;
      source->Connect(3, listeners.back().get(), 30);
    }
    EXPECT_EQ(source->SendQuery(3, 0, nullptr), c.expected) << c.answers.size();
    // The qualified call goes round the probe's own override, which would just return its field.
    // It is a second round of asking, which is why each listener has two calls recorded below.
    EXPECT_EQ(source->cJQAttributeObject::HandleQuery(3, 0, nullptr), c.expected) << "the base answers with its listeners";
    for (auto& listener : listeners) EXPECT_EQ(listener->calls.size(), 2u) << "every listener asked";
  }
}

// Links hold no reference to their listener: the victim's only reference is the one added here,
// and dropping it destroys the object although it is still linked. A send in progress therefore
// has to notice that a listener it has not reached yet is gone.
TEST(AttributeObject, AListenerDestroyedByAnEarlierOneIsNotCalled) {
  cJQRefPtr<cProbe> source(new cProbe());
  bool destroyed = false;
  auto* victim = new cProbe(&destroyed);
  victim->AddRef();
  // The first listener in the registry's order drops the victim's last reference.
  struct cKiller final : cJQAttributeObject {
    // Points at the test's own variable, so the killer can null it there and the test is not left
    // with a pointer to a destroyed object.
    cProbe** victim;
    void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* s) override {
      // The pointer is nulled before the release, so another event 1 would find null and not
      // release a second time.
      if (id == 1 && *victim) std::exchange(*victim, nullptr)->Release();
      cJQAttributeObject::HandleEvent(id, p1, p2, s);
    }
  };
  cJQRefPtr<cKiller> killer(new cKiller());
  killer->victim = &victim;
  source->Connect(1, killer.get(), 1);
  source->Connect(1, victim, 1);
  source->SendEvent(1, 0, nullptr);  // calling the victim now would use a destroyed object
  EXPECT_TRUE(destroyed);
  // The killer's link is the one that remains; the victim's went with the victim.
  EXPECT_EQ(JQGetConnectionRegistry()->CountOutgoing(source.get(), 1), 1u);
}

// The object stands in the middle, as source of one link and listener of another, so its single
// release has to clear both directions: the listener loses its incoming link and the upstream
// source loses its flag.
TEST(AttributeObject, LastReleaseRemovesTheLinksBeforeTheDestructor) {
  cJQRefPtr<cProbe> listener(new cProbe()), upstream(new cProbe());
  auto* object = new cProbe();
  object->AddRef();
  object->Connect(1, listener.get(), 1);
  upstream->Connect(2, object, 2);
  object->Release();
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  EXPECT_FALSE(registry->HasIncoming(listener.get()));
  EXPECT_FALSE(upstream->HasConnections()) << "the upstream link went too, and its source was told";
}

// Objects still linked when the process ends are released by an exit handler
// that runs after the registry is destroyed: the release must skip the link
// removal. The child is a fresh run of this test alone (threadsafe style), so
// the handler is entered before the registry exists and runs after its end.
cProbe* gExitSource = nullptr;
// Both are globals because an exit handler takes no arguments and runs after the test body's
// locals are out of reach.
cProbe* gExitListener = nullptr;

void ReleaseAfterTheRegistry() {
  const bool gone = JQGetConnectionRegistry() == nullptr;
  // Read before the releases, since a Release can destroy the probe that holds the word. A flag
  // still set shows that the link was never taken down, so the release below really meets a linked
  // object.
  const bool flagged = (gExitSource->CountWord() & cJQAttributeObject::kConnectionFlag) != 0;
  gExitSource->Release();
  gExitListener->Release();
  // The parent process sees only the child's exit code and its error output, so the result of both
  // checks travels as this text, which the death test matches.
  std::fprintf(stderr, gone && flagged ? "released linked objects after the registry\n" : "registry still alive\n");
}

TEST(AttributeObjectDeathTest, ReleaseAfterTheRegistryEndedSkipsTheLinks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit handlers and the destructors of static objects run in reverse order of registration. The
  // handler has to be registered before the first Connect for it to run last. The two probes are
  // linked both ways, so each is a source and a listener when it is released.
  EXPECT_EXIT(
      {
        std::atexit(&ReleaseAfterTheRegistry);
        gExitSource = new cProbe();
        gExitListener = new cProbe();
        gExitSource->Connect(4, gExitListener, 40);
        gExitListener->Connect(5, gExitSource, 50);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "released linked objects after the registry");
}

// ---- attribute-info registry and class tables ----

TEST(AttributeInfo, RegistryStartsWithItsTwoDescriptorsAndKeepsBuiltTables) {
  // Held by reference, so the later Count() and Contains() calls look at this same table and would
  // show any change made to it by entering new descriptors.
  const cAttributeInfoTable& base = JQAttributeObjectInfoTable();  // built before the registry grows
  const auto& map = cJQAttributeInfoRegistry::Get();
  ASSERT_TRUE(map.count(kMsgConnectionChanged));
  const cAttributeInfo& cc = map.at(kMsgConnectionChanged);
  EXPECT_STREQ(cc.name, "ConnectionChanged");
  // The four numbers are compared as one vector, so a failure prints them all together.
  EXPECT_EQ(std::vector<uint32>({cc.indexCount, cc.valueTypeId, cc.category, cc.lastWord}),
            std::vector<uint32>({1, 0xDB27D6D4, 2, 4}));
  const cAttributeInfo& up = map.at(kMsgAttributeInfosUpdated);
  EXPECT_EQ(std::vector<uint32>({up.indexCount, up.valueTypeId, up.category, up.lastWord}),
            std::vector<uint32>({1, 0x7B256782, 2, 12}));

  const uint32 before = base.Count();
  // Entering the same id twice must replace the descriptor, not keep the first. The entry is not
  // removed afterwards and stays in the registry.
  cJQAttributeInfoRegistry::Get(0x0BADF00D, {0x0BADF00D, "Late", 1, kTypeIdAttributeValueF1, 3, 12});
  cJQAttributeInfoRegistry::Get(0x0BADF00D, {0x0BADF00D, "Later", 1, kTypeIdAttributeValueF2, 3, 12});
  EXPECT_STREQ(cJQAttributeInfoRegistry::Get().at(0x0BADF00D).name, "Later") << "entered again: replaced";
  // Taken after the new id is in, so the comparison below sees the effect of id 0 alone.
  size_t size = cJQAttributeInfoRegistry::Get().size();
  cJQAttributeInfoRegistry::Get(0, {0, "Nothing", 1, 1, 1, 1});
  EXPECT_EQ(cJQAttributeInfoRegistry::Get().size(), size) << "id 0 enters nothing";
  EXPECT_EQ(base.Count(), before) << "a built table never changes";
  EXPECT_TRUE(base.Contains(kMsgConnectionChanged));
  EXPECT_TRUE(base.Contains(kMsgAttributeInfosUpdated));
}

// Collects the ids in the order the table's own range yields them. They must not be sorted here,
// because the order itself is what the callers check.
std::vector<uint32> Ids(const cAttributeInfoTable& table) {
  std::vector<uint32> ids;
  cJQIteratorRange range;
  table.GetIds(range);
  for (; !range.AtEnd(); range.Next()) ids.push_back(uint32(range.Current()));
  return ids;
}

TEST(AttributeInfo, TablesHoldTheirClassesDescriptorsInAscendingOrder) {
  const uint32 base = JQAttributeObjectInfoTable().Count();
  struct sCase {
    const char* name;
    const cAttributeInfoTable& table;
    // Descriptors beyond those of the base object's table, including ones inherited from classes
    // in between: the composition tree's 4 include the object graph's 2.
    uint32 own;
    // Ids that must be present, not always the full list: the transform has 8 of its own and names
    // 5 here. The count above catches an extra or lost descriptor that this list does not name.
    std::vector<uint32> ids;
  };
  const sCase cases[] = {
      {"drawing context", JQDrawingContextInfoTable(), 1, {kMsgCurrentDeviceEvent}},
      {"render canvas", JQRenderCanvasInfoTable(), 1, {kMsgCurrentDeviceEvent}},
      {"window host",
       JQWindowHostInfoTable(),
       5,
       {kMsgCurrentDeviceEvent, kMsgCurrentDeviceRenderSceneEvent, kMsgCanvasEvent, kMsgMouseEvent, kMsgKeyEvent}},
      {"object graph", SGObjectGraphInfoTable(), 2, {kMsgGraphConnChanged, kMsgSubordinateListChanged}},
      {"composition tree",
       SGCompositionTreeInfoTable(),
       4,
       {kMsgGraphConnChanged, kMsgSubordinateListChanged, kMsgPartitioningUpdateReqStateChanged,
        kMsgIncludeInPartitionStateChanged}},
      {"transform", SGTransformInfoTable(), 8, {kMsgGraphConnChanged, kBoneID, kBoneTranslation, kBoneOrientation, kBoneTransform}},
  };
  for (const sCase& c : cases) {
    // For the window host this is 2 + 5 = 7. A descriptor entered under an id the table already
    // holds would replace it and leave the count one short.
    EXPECT_EQ(c.table.Count(), base + c.own) << c.name;
    std::vector<uint32> ids = Ids(c.table);
    EXPECT_EQ(ids.size(), c.table.Count()) << c.name;
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << c.name;
    for (uint32 id : c.ids) EXPECT_TRUE(c.table.Contains(id)) << c.name << " " << std::hex << id;
    EXPECT_TRUE(c.table.Contains(kMsgConnectionChanged)) << c.name;
  }
  // Pins the number the cases above are relative to; without it, a change in the base table would
  // shift every expected count along with it and go unnoticed.
  EXPECT_EQ(base, 2u) << "the window host's table holds seven, the drawing context's three";
  const cAttributeInfo& bone = SGTransformInfoTable().Find(kBoneOrientation);
  EXPECT_STREQ(bone.name, "BoneOrientation");
  EXPECT_EQ(std::vector<uint32>({bone.indexCount, bone.valueTypeId, bone.category, bone.lastWord}),
            std::vector<uint32>({1, 0x7B5B34D5, 3, 12}));
  const cAttributeInfo& key = JQWindowHostInfoTable().Find(kMsgKeyEvent);
  EXPECT_EQ(key.valueTypeId, 0x1B6377B0u);
}

// Find returns a reference and so cannot answer null. An unknown id yields one empty descriptor
// shared by all tables, recognisable by its id 0, and callers can read its fields without a check.
TEST(AttributeInfo, UnknownIdsGiveTheSharedEmptyDescriptor) {
  const cAttributeInfo& a = SGTransformInfoTable().Find(0x42);
  const cAttributeInfo& b = JQAttributeObjectInfoTable().Find(0x42);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.id, 0u);
  EXPECT_STREQ(a.name, "");
  EXPECT_EQ(a.indexCount + a.valueTypeId + a.category + a.lastWord, 0u);

  cJQRefPtr<cProbe> object(new cProbe());
  // Filled with values other than zero so that the overwrite shows: a failed lookup answers false
  // and still writes the empty descriptor into out, unlike QueryInterface, which leaves its out
  // pointer alone.
  cAttributeInfo out{7, "x", 1, 2, 3, 4};
  EXPECT_FALSE(object->GetAttributeInfo(&out, 0x42));
  EXPECT_EQ(out.id, 0u);
  EXPECT_EQ(out.valueTypeId, 0u);
  EXPECT_FALSE(object->GetAttributeInfo(nullptr, kMsgConnectionChanged)) << "null out";
  EXPECT_TRUE(object->GetAttributeInfo(&out, kMsgConnectionChanged));
  EXPECT_STREQ(out.name, "ConnectionChanged");
}

TEST(AttributeInfo, AClassRedefiningABaseIdKeepsItsOwnDescriptor) {
  // Copy first, then enter: the class's descriptor wins over the base's.
  static const cAttributeInfoTable derived(SGCompositionTreeInfoTable(),
                                           {{kMsgGraphConnChanged, "Mine", 1, kTypeIdAttributeValueF4, 2, 16},
                                            {0x10, "Own", 1, kTypeIdAttributeValueF1, 3, 12}});
  // Of the two entries one takes the place of an inherited descriptor and one is new, so the count
  // grows by 1, not 2.
  EXPECT_STREQ(derived.Find(kMsgGraphConnChanged).name, "Mine");
  EXPECT_EQ(derived.Count(), SGCompositionTreeInfoTable().Count() + 1);
  EXPECT_STREQ(SGCompositionTreeInfoTable().Find(kMsgGraphConnChanged).name, "GraphConnChanged")
      << "the base table is untouched";
  // The new id was entered last yet comes out first, because the table orders by id and not by
  // entry.
  EXPECT_EQ(Ids(derived).front(), 0x10u);
}

// SetAttribute through IsAttributeKind: a value of another kind is ignored.
struct cColoured final : cJQAttributeObject {
  static constexpr uint32 kColour = 0x1234;
  const cAttributeInfoTable& GetAttributeInfoTable() override {
    // Built once, on the first call, and shared by all objects of the class. The F3 type entered
    // here is the kind that SetAttribute accepts for this id.
    static const cAttributeInfoTable table(JQAttributeObjectInfoTable(),
                                           {{kColour, "Colour", 1, kTypeIdAttributeValueF3, 3, 12}});
    return table;
  }
  bool SetAttribute(uint32 id, uint32 index, const cAttributeValue* value) override {
    // Ids the class does not handle go to the base, which answers false for the unknown 0x999 in
    // the test below.
    if (id != kColour) return cJQAttributeObject::SetAttribute(id, index, value);
    // The null test has to come first, since the value is dereferenced for the copy below. Once
    // the kind has been checked, the result of Assign needs no look of its own.
    if (!value || !IsAttributeKind(id, value)) return false;
    colour.Assign(*value);
    return true;
  }
  cAttributeValueF3 colour;
};

TEST(AttributeObject, SetAttributeTakesOnlyTheRegisteredKind) {
  cJQRefPtr<cColoured> object(new cColoured());
  cAttributeValueF1 one(9);
  cAttributeValueF4 four(1, 2, 3, 4);
  cAttributeValueF3 three(5, 6, 7);
  EXPECT_FALSE(object->SetAttribute(cColoured::kColour, 0, &one));
  EXPECT_FALSE(object->SetAttribute(cColoured::kColour, 0, &four));
  EXPECT_FALSE(object->SetAttribute(cColoured::kColour, 0, nullptr));
  // The refused values 9 and 1 would show in the first component; it still holds the 0 it was made
  // with.
  EXPECT_EQ(object->colour[0], 0.0f);
  EXPECT_TRUE(object->SetAttribute(cColoured::kColour, 0, &three));
  EXPECT_EQ(object->colour[2], 7.0f);
  EXPECT_FALSE(object->SetAttribute(0x999, 0, &three)) << "an id the class does not have";
  // The value 5, 6, 7 goes in as the destination here, so the check of its first component shows
  // that a failed read writes nothing.
  EXPECT_FALSE(object->GetAttribute(&three, 0x999, 0));
  EXPECT_EQ(three[0], 5.0f) << "GetAttribute of the base leaves the value as it is";
}

// ---- attribute values ----

TEST(AttributeValue, KindsSizesAndIds) {
  cAttributeValueF1 f1(1);
  cAttributeValueF2 f2(1, 2);
  cAttributeValueF3 f3(1, 2, 3);
  cAttributeValueF4 f4(1, 2, 3, 4);
  cAttributeValueNone none;
  struct sCase {
    cAttributeValue* value;
    uint32 typeId;
    uint32 dataSize;
  };
  // The object size is the room CloneInto needs: the table pointer, the data
  // and the padding that 8-byte alignment adds after an odd float count.
  for (sCase c : {sCase{&f1, 0xBB22DD17, 4}, sCase{&f2, 0x9B5B3300, 8}, sCase{&f3, 0x7B5B330C, 12},
                  sCase{&f4, 0x5B5B331A, 16}, sCase{&none, 0x7B256782, 0}}) {
    EXPECT_EQ(c.value->GetTypeId(), c.typeId);
    EXPECT_EQ(c.value->GetValueTypeId(), c.typeId);
    EXPECT_EQ(c.value->GetDataSize(), c.dataSize) << std::hex << c.typeId;
    // The kind without data is left out, as the formula covers only a table pointer followed by
    // floats.
    if (c.dataSize) {
      // Rounds up to whole pointers. With 8-byte pointers an F3 gives (8 + 12 + 7) / 8 = 3, so 24
      // bytes, and an F1 gives 19 / 8 = 2, so 16.
      EXPECT_EQ(c.value->GetObjectSize(), (sizeof(void*) + c.dataSize + alignof(void*) - 1) / alignof(void*) * alignof(void*));
    }
    EXPECT_EQ(c.value->GetValueSize(), c.value->GetObjectSize());
    // With no memory given nothing is copied and the caller gets the original back, so the result
    // must not be destroyed as though it were a separate object.
    EXPECT_EQ(c.value->CloneInto(nullptr), c.value) << "null memory: the value itself";
  }
}

TEST(AttributeValue, CloneIntoBuildsACopyInTheMemoryGiven) {
  cAttributeValueF3 f3(1, 2, 3);
  alignas(kJQFloatAttributeValueAlign) unsigned char room[kJQFloatAttributeValueRoom];
  // An assertion and not an expectation: the clone below would write past the buffer if the object
  // did not fit.
  ASSERT_LE(f3.GetObjectSize(), sizeof room);
  cAttributeValue* copy = f3.CloneInto(room);
  ASSERT_EQ(static_cast<void*>(copy), static_cast<void*>(room));
  EXPECT_EQ(copy->GetTypeId(), kTypeIdAttributeValueF3);
  EXPECT_EQ(static_cast<cAttributeValueF3*>(copy)->Data()[2], 3.0f);
  // The copy lives in a local buffer, so its destructor is called by hand; delete would try to
  // free memory that never came from new.
  copy->~cAttributeValue();
}

TEST(AttributeValue, AssignCopiesExactlyItsFloatsAndRefusesOtherKinds) {
  // F3 embedded in guard words: the copy must touch the three floats only.
  struct sGuarded {
    cAttributeValueF3 value;
    float after = -1;
  } target;
  void* table;
  // Copies out the object's first word, the table pointer, through memcpy, which avoids reading
  // the object through a pointer of an unrelated type.
  std::memcpy(&table, &target.value, sizeof table);
  cAttributeValueF3 source(4, 5, 6);
  EXPECT_TRUE(target.value.Assign(source));
  // Replaces the 4, 5, 6 of the line before with 7, 8, 9, so the values checked below are those of
  // this second copy.
  EXPECT_TRUE(target.value.AssignSame(cAttributeValueF3(7, 8, 9)));
  EXPECT_EQ(target.value[0], 7.0f);
  EXPECT_EQ(target.value[2], 9.0f);
  EXPECT_EQ(target.after, -1.0f);
  void* tableAfter;
  std::memcpy(&tableAfter, &target.value, sizeof tableAfter);
  EXPECT_EQ(table, tableAfter) << "the first word is never overwritten";

  cAttributeValueF4 f4(1, 1, 1, 1);
  cAttributeValueF1 f1(5);
  // Kinds must match exactly in both directions: a larger source is not cut short and a smaller
  // one is not padded. The refused target keeps its old values.
  EXPECT_FALSE(f4.Assign(f1)) << "an F4 from an F1 would read past it";
  EXPECT_FALSE(f1.Assign(f4));
  EXPECT_EQ(f4[3], 1.0f);
  EXPECT_EQ(f1[0], 5.0f);
  EXPECT_FALSE(f1.Assign(cAttributeValueNone()));
}

TEST(AttributeValue, KindChoices) {
  const float c[4] = {1, 2, 3, 4};
  // The counts just outside the valid range of 1 to 4: there is no value for them and no type id,
  // which 0 stands for.
  for (uint32 count : {0u, 5u}) {
    EXPECT_EQ(JQMakeFloatAttributeValue(count, c), nullptr) << count;
    EXPECT_EQ(JQFloatAttributeTypeOfCount(count), 0u);
  }
  for (uint32 count = 1; count <= 4; ++count) {
    auto value = JQMakeFloatAttributeValue(count, c);
    // Ends the test here on null, because the following lines dereference the value.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetDataSize(), 4 * count);
    EXPECT_EQ(JQFloatAttributeCountOfType(value->GetTypeId()), count);
    // Reads the floats by raw address, which fixes the layout: they start right after the table
    // pointer. For count 3 the last one is data[2] and must be 3.
    const float* data = reinterpret_cast<const float*>(reinterpret_cast<const char*>(value.get()) + sizeof(void*));
    EXPECT_EQ(data[count - 1], c[count - 1]) << "components in order after the table pointer";
  }
  struct sWord {
    const char* word;
    uint32 typeId;
  };
  // The word must match exactly: another case, a trailing space, a count beyond 4, an empty word
  // and null all give type 0 and the error text.
  for (sWord w : {sWord{"float1", kTypeIdAttributeValueF1}, sWord{"float4", kTypeIdAttributeValueF4},
                  sWord{"float5", 0}, sWord{"Float1", 0}, sWord{"float1 ", 0}, sWord{"", 0}, sWord{nullptr, 0}}) {
    // A new string for each word, so an error left by one case cannot be mistaken for that of the
    // next.
    std::string error;
    EXPECT_EQ(JQFloatAttributeTypeOfMaterialWord(w.word, &error), w.typeId) << (w.word ? w.word : "null");
    EXPECT_EQ(error, w.typeId ? "" : "Unknown material attribute type");
  }
}

}  // namespace

namespace {
// Runs `onEvent` from inside its HandleEvent for event 1, once.
struct cScripted final : cJQAttributeObject {
  std::function<void()> onEvent;
  // One log shared by all the listeners of a case, so that it shows the order of calls across them
  // and not just per listener.
  std::vector<uint32>* log = nullptr;
  uint32 name = 0;
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* s) override {
    // Logged before the script runs, so a listener's own entry stands ahead of whatever its script
    // sets off. Listener 2 hearing event 1 gives 21.
    if (id != kMsgConnectionChanged && log) log->push_back(name * 10 + id);
    // The script is moved out and the member emptied before the call, so if the script leads to
    // another event 1 it does not run again.
    if (id == 1 && onEvent) std::exchange(onEvent, nullptr)();
    cJQAttributeObject::HandleEvent(id, p1, p2, s);
  }
};
}  // namespace

// What a listener does to the send that is delivering to it: a nested send
// is delivered at once, in the middle; links made during the send wait for
// the next one; a listener unlinked and linked again still hears the send
// once; a source destroyed by its listener calls nobody after that.
TEST(AttributeObject, ChangesMadeByAListenerDuringASend) {
  enum eCase { kNestedSend, kLinkAnother, kRelinkLater, kDestroySource };
  struct sCase {
    eCase what;
    std::vector<uint32> expected;  // listener * 10 + event id, in call order
  };
  // In the nested case the first listener logs 11 and sends event 2, which logs 12 and 22 before
  // the outer send goes on to 21. A link added during the send would show as 31, and a relinked
  // listener heard twice as a second 21. With the source destroyed, 21 never comes.
  const sCase cases[] = {
      {kNestedSend, {11, 12, 22, 21}},
      {kLinkAnother, {11, 21}},
      {kRelinkLater, {11, 21}},
      {kDestroySource, {11}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.what));
    std::vector<uint32> log;
    bool sourceDestroyed = false;
    // A plain pointer with one counted reference, not a cJQRefPtr, because one of the scripts must
    // drop the last reference in the middle of the send.
    auto* source = new cProbe(&sourceDestroyed);
    source->AddRef();
    cJQRefPtr<cScripted> first(new cScripted()), second(new cScripted()), third(new cScripted());
    for (auto [l, n] : {std::pair{first.get(), 1u}, {second.get(), 2u}, {third.get(), 3u}}) {
      l->log = &log;
      l->name = n;
    }
    source->Connect(1, first.get(), 1);
    source->Connect(1, second.get(), 1);
    // The links of event 2 matter only to the nested send; in the other cases nothing sends that
    // event.
    source->Connect(2, first.get(), 2);
    source->Connect(2, second.get(), 2);
    // The scripts capture the locals of this round by reference. That holds because they run
    // inside the SendEvent below, while those locals still exist.
    switch (c.what) {
      case kNestedSend: first->onEvent = [&] { source->SendEvent(2, 0, nullptr); }; break;
      case kLinkAnother: first->onEvent = [&] { source->Connect(1, third.get(), 1); }; break;
      case kRelinkLater:
        first->onEvent = [&] {
          source->Disconnect(1, second.get(), 1);
          source->Connect(1, second.get(), 1);
        };
        break;
      // Nulls the test's pointer before releasing, so nothing after the send can reach the
      // destroyed source through it.
      case kDestroySource: first->onEvent = [&] { std::exchange(source, nullptr)->Release(); }; break;
    }
    source->SendEvent(1, 0, nullptr);
    EXPECT_EQ(log, c.expected);
    if (c.what == kDestroySource) {
      EXPECT_TRUE(sourceDestroyed);
      // The second listener was never called, yet its link must be gone, since it went with the
      // source.
      EXPECT_FALSE(JQGetConnectionRegistry()->HasIncoming(second.get()));
    } else {
      // Returns the one reference added at the start. In the destroying case the pointer is
      // already null, so this must stay in the other branch.
      source->Release();
    }
  }
}
