// Scene-graph objects: counts, links and events through the connection registry.
#include <gtest/gtest.h>

#include "framework/core/JQConnectionRegistry.h"
#include "scenegraph/core/SGObject.h"

namespace {

// Both ends of the link are Listeners, and the base class still gets each event after it is
// counted.
struct Listener final : cSGObject {
  int events = 0, changes = 0;
  bool answer = true;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* s) override {
    if (id == kMsgConnectionChanged) ++changes;
    if (id == 77) ++events;
    cSGObject::HandleEvent(id, a, b, s);
  }
  bool HandleQuery(uint32, uintptr_t, cAttributeValue*) override { return answer; }
};

TEST(SGObject, LinksEventsAndTheLastRelease) {
  cJQRefPtr<Listener> target(new Listener());
  auto* source = new Listener();
  // A new object starts at count zero. This makes it 1, so the AddRef after Connect returns 2 and
  // the final Release below is the last one.
  source->AddRef();
  // The source's own answer is true, so false here can only mean that no connection carried the
  // query.
  EXPECT_FALSE(source->SendQuery(77, 0, nullptr)) << "nobody asked";
  source->SendEvent(77, 0, nullptr);
  EXPECT_EQ(target->events, 0);
  ASSERT_TRUE(source->Connect(77, target.get(), 77));
  EXPECT_TRUE(source->HasConnections());
  EXPECT_EQ(source->AddRef(), 2u) << "the count leaves out the link bit";
  source->Release();
  source->SendEvent(77, 0, nullptr);
  EXPECT_EQ(target->events, 1);
  EXPECT_TRUE(source->SendQuery(77, 0, nullptr));
  target->answer = false;
  EXPECT_FALSE(source->SendQuery(77, 0, nullptr));
  // Connecting may already have raised this count, so only the difference across the release
  // matters.
  const int before = target->changes;
  // From here on source must not be touched; the remaining checks go through target and the
  // registry.
  source->Release();  // the last reference: its links go first
  EXPECT_GT(target->changes, before);
  EXPECT_FALSE(JQGetConnectionRegistry()->HasIncoming(target.get()));
}

// A class that describes two attributes of its own over the base table.
struct Described final : cSGObject {
  const cAttributeInfoTable& GetAttributeInfoTable() override {
    // The entries are given as 9 then 5, but the range below yields 5 first and the two base ids
    // last.
    static const cAttributeInfoTable table(JQAttributeObjectInfoTable(),
                                           {{9, "Nine", 1, kTypeIdAttributeValueF1, 3, 12},
                                            {5, "Five", 1, kTypeIdAttributeValueF2, 3, 12}});
    return table;
  }
};

TEST(SGObject, AttributeInfosComeAsARangeOfIdsFromTheClassTable) {
  cJQRefPtr<Described> object(new Described());
  // Counted after the object exists, so only blocks taken by the range can change the number. The
  // inner scope ends the range before the second count.
  const size_t blocks = JQSmallBlocksInUse();
  {
    cJQIteratorRange range;
    object->GetAttributeInfoIds(range);
    ASSERT_NE(range.GetContainer(), nullptr);
    std::vector<uintptr_t> ids;
    for (; !range.AtEnd(); range.Next()) ids.push_back(range.Current());
    EXPECT_EQ(ids, (std::vector<uintptr_t>{5, 9, kMsgConnectionChanged, kMsgAttributeInfosUpdated}));
    EXPECT_EQ(object->GetAttributeInfoCount(), 4u);
  }
  EXPECT_EQ(JQSmallBlocksInUse(), blocks) << "letting go of the range frees its iterators";
  cAttributeInfo info;
  EXPECT_TRUE(object->GetAttributeInfo(&info, 5));
  EXPECT_STREQ(info.name, "Five");
  cJQRefPtr<Listener> plain(new Listener());
  EXPECT_FALSE(plain->GetAttributeInfo(&info, 5)) << "the base table does not describe it";
  // info still held the entry found by the earlier call, so zero shows that a failed lookup resets
  // the type id.
  EXPECT_EQ(info.valueTypeId, 0u);
}

}  // namespace
