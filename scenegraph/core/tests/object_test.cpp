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

}  // namespace
