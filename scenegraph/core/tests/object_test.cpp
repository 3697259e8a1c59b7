// Scene-graph objects: counts, links and events through the connection registry.
#include <gtest/gtest.h>

#include "framework/core/JQConnectionRegistry.h"
#include "scenegraph/core/SGObject.h"

namespace {

struct Listener final : cSGObject {
  int events = 0, changes = 0;
  bool answer = true;
  void HandleEvent(uint32 id, uintptr_t a, cJQAttributeValue* b, cIJQAttributeObject* s) override {
    if (id == kMsgConnectionChanged) ++changes;
    if (id == 77) ++events;
    cSGObject::HandleEvent(id, a, b, s);
  }
  bool HandleQuery(uint32, uintptr_t, cJQAttributeValue*) override { return answer; }
};

TEST(SGObject, LinksEventsAndTheLastRelease) {
  cJQRefPtr<Listener> target(new Listener());
  auto* source = new Listener();
  source->AddRef();
  EXPECT_FALSE(source->QueryEvent(77, 0, nullptr)) << "nobody asked";
  source->SendEvent(77, 0, nullptr);
  EXPECT_EQ(target->events, 0);
  ASSERT_TRUE(source->AddEventListener(77, target.get(), 77));
  EXPECT_TRUE(source->HasEventLinks());
  EXPECT_EQ(source->AddRef(), 2u) << "the count leaves out the link bit";
  source->Release();
  source->SendEvent(77, 0, nullptr);
  EXPECT_EQ(target->events, 1);
  EXPECT_TRUE(source->QueryEvent(77, 0, nullptr));
  target->answer = false;
  EXPECT_FALSE(source->QueryEvent(77, 0, nullptr));
  const int before = target->changes;
  source->Release();  // the last reference: its links go first
  EXPECT_GT(target->changes, before);
  EXPECT_FALSE(JQGetConnectionRegistry()->HasIncoming(target.get()));
}

struct TwoInfos final : cIJQAttributeInfoRegistry {
  uint32 Count() override { return 2; }
  void GetAll(std::vector<sJQAttributeInfo>& out) override {
    out.assign(2, sJQAttributeInfo());
    out[0].id = 5;
    out[1].id = 9;
  }
  bool Find(uint32 id, sJQAttributeInfo* out) override {
    *out = sJQAttributeInfo();
    out->id = id;
    return id == 5 || id == 9;
  }
};

TEST(SGObject, AttributeInfosComeAsARangeOfIds) {
  TwoInfos infos;
  JQSetAttributeInfoRegistry(&infos);
  cJQRefPtr<Listener> object(new Listener());
  const size_t blocks = SGSmallBlocksInUse();
  {
    cJQIteratorRange range;
    object->GetAttributeInfos(range);
    ASSERT_NE(range.GetContainer(), nullptr);
    std::vector<uintptr_t> ids;
    for (; !range.AtEnd(); range.Next()) ids.push_back(range.Current());
    EXPECT_EQ(ids, (std::vector<uintptr_t>{5, 9}));
    EXPECT_EQ(object->GetAttributeInfoCount(), 2u);
  }
  EXPECT_EQ(SGSmallBlocksInUse(), blocks);
  JQSetAttributeInfoRegistry(nullptr);
  cJQIteratorRange none;
  object->GetAttributeInfos(none);
  EXPECT_TRUE(none.AtEnd()) << "no table, no ids";
}

}  // namespace
