// The property service and its listener registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/util/JQPropertyService.h"

namespace {

struct Heard {
  uint32 type;
  std::string name;
  uint32 typeId;
};

class Listener : public cIJQMessageListener {
 public:
  std::vector<Heard> heard;
  std::function<void()> onMessage;  // run after recording each message
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }  // lives on the test's stack
  bool DoMessage(cIJQMessage* m) override {
    auto* value = reinterpret_cast<const AnyValue*>(m->GetData1());
    heard.push_back({m->GetType(), reinterpret_cast<const char*>(m->GetData0()),
                     value ? value->GetTypeId() : 0});
    if (onMessage) onMessage();
    return true;
  }
  uint32 refs = 0;
};

struct Fixture : ::testing::Test {
  // Declared before the service, so that they outlive the references it holds.
  Listener a, b;
  cJQRefPtr<cJQPropertyService> service{new cJQPropertyService()};
  cIJQPropertyListenerRegistry& registry() { return *service; }
};

}  // namespace

using PropService = Fixture;

TEST_F(PropService, ExistingPropertyTellsOnlyTheNewListener) {
  service->SetValue("Volume", AnyUint32(3));
  EXPECT_TRUE(registry().AddPropertyListener(&a, 100, "volume", nullptr));
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(a.heard[0].type, 100u);
  EXPECT_EQ(a.heard[0].name, "volume");  // as the listener table stores it
  EXPECT_EQ(a.heard[0].typeId, kAnyTypeUint32);
  EXPECT_TRUE(registry().AddPropertyListener(&b, 200, "VOLUME", nullptr));
  EXPECT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(b.heard.size(), 1u);
  // Same listener again, even with another type: refused, nothing sent.
  EXPECT_FALSE(registry().AddPropertyListener(&a, 300, "Volume", nullptr));
  EXPECT_EQ(a.heard.size(), 1u);

  // Every successful SetValue notifies everyone; a refused one nobody.
  EXPECT_TRUE(service->SetValue("Volume", AnyUint32(3)));
  EXPECT_EQ(a.heard.size(), 2u);
  EXPECT_EQ(b.heard.back().type, 200u);
  EXPECT_FALSE(service->SetValue("Volume", AnySint32(1)));
  EXPECT_EQ(a.heard.size(), 2u);
  // RemoveValue and Clear do not notify.
  service->RemoveValue("Volume");
  EXPECT_EQ(a.heard.size(), 2u);
}

TEST_F(PropService, DefaultIsStoredAndTellsEveryListenerOfTheName) {
  EXPECT_TRUE(registry().AddPropertyListener(&a, 1, "Detail", nullptr));
  EXPECT_TRUE(a.heard.empty());
  AnyBoolean def(true);
  EXPECT_TRUE(registry().AddPropertyListener(&b, 2, "detail", &def));
  ASSERT_EQ(a.heard.size(), 1u);
  ASSERT_EQ(b.heard.size(), 1u);
  EXPECT_EQ(a.heard[0].type, 1u);
  EXPECT_EQ(b.heard[0].type, 2u);
  EXPECT_TRUE(service->HasValue("DETAIL"));
}

TEST_F(PropService, RemovalAndStop) {
  EXPECT_FALSE(registry().RemovePropertyListener(&a, 0, "Nothing"));
  registry().AddPropertyListener(&a, 1, "x", nullptr);
  registry().AddPropertyListener(&a, 1, "y", nullptr);
  registry().AddPropertyListener(&b, 1, "y", nullptr);
  EXPECT_EQ(a.refs, 2u);
  EXPECT_TRUE(registry().RemovePropertyListener(&b, 0, "x"));  // not registered: no change
  EXPECT_EQ(a.refs, 2u);
  EXPECT_TRUE(registry().RemovePropertyListenerEverywhere(&a));
  EXPECT_FALSE(registry().RemovePropertyListenerEverywhere(&a));
  EXPECT_EQ(a.refs, 0u);
  service->SetValue("y", AnyUint32(1));
  EXPECT_TRUE(a.heard.empty());
  EXPECT_EQ(b.heard.size(), 1u);
  EXPECT_TRUE(service->Stop());
  EXPECT_EQ(b.refs, 0u);
  EXPECT_EQ(service->GetCount(), 0u);

  void* p = nullptr;
  EXPECT_TRUE(service->QueryInterface(kIIDJQSystemService, &p));
  service->Release();
  EXPECT_FALSE(service->QueryInterface(0x12345, &p));
}

// Listeners that change the registry or the property from inside a
// notification. `a` is declared before `b`, so it is told first.
TEST_F(PropService, ChangesMadeInsideANotification) {
  registry().AddPropertyListener(&a, 1, "Volume", nullptr);
  registry().AddPropertyListener(&b, 2, "Volume", nullptr);

  // A listener removed by an earlier one hears nothing more.
  a.onMessage = [&] { registry().RemovePropertyListener(&b, 0, "Volume"); };
  EXPECT_TRUE(service->SetValue("Volume", AnyUint32(1)));
  EXPECT_EQ(a.heard.size(), 1u);
  EXPECT_TRUE(b.heard.empty());
  EXPECT_EQ(b.refs, 0u);

  // A value changed inside its own notification: every message carries the
  // value now stored.
  registry().AddPropertyListener(&b, 2, "Volume", nullptr);
  b.heard.clear();
  a.heard.clear();
  bool once = true;
  a.onMessage = [&] {
    if (std::exchange(once, false)) service->SetValue("Volume", AnyUint32(9));
  };
  EXPECT_TRUE(service->SetValue("Volume", AnyUint32(2)));
  EXPECT_EQ(a.heard.size(), 2u);
  EXPECT_EQ(b.heard.size(), 2u);
  EXPECT_EQ(service->GetValue("Volume")->GetTypeId(), kAnyTypeUint32);
  EXPECT_EQ(static_cast<AnyUint32*>(service->GetValue("Volume"))->Get(), 9u);

  // A property removed by an earlier listener: the later ones are not handed
  // the deleted value.
  a.heard.clear();
  b.heard.clear();
  a.onMessage = [&] { service->RemoveValue("Volume"); };
  EXPECT_TRUE(service->SetValue("Volume", AnyUint32(3)));
  EXPECT_EQ(a.heard.size(), 1u);
  EXPECT_TRUE(b.heard.empty());
  a.onMessage = nullptr;
}

namespace {

// A listener owned by its registrations: its last release destroys it, and
// its destructor takes it off the registry everywhere, as listeners do.
class SelfRemovingListener final : public cIJQMessageListener {
 public:
  explicit SelfRemovingListener(cIJQPropertyListenerRegistry& registry, int& destroyed)
      : mRegistry(registry), mDestroyed(destroyed) {}
  ~SelfRemovingListener() {
    mRegistry.RemovePropertyListenerEverywhere(this);
    ++mDestroyed;
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (--mnRefs == 0) {
      delete this;
      return 0;
    }
    return mnRefs;
  }
  bool DoMessage(cIJQMessage*) override { return true; }

 private:
  cIJQPropertyListenerRegistry& mRegistry;
  int& mDestroyed;
  uint32 mnRefs = 0;
};

}  // namespace

// The registry's last reference to a listener dropped in the middle of a walk
// over the registry, with the listener's destructor changing the registry.
TEST_F(PropService, ListenerDestroyedByItsOwnRemoval) {
  int destroyed = 0;
  for (bool viaStop : {false, true}) {
    SCOPED_TRACE(viaStop ? "Stop" : "RemovePropertyListenerEverywhere");
    auto* l = new SelfRemovingListener(registry(), destroyed);
    registry().AddPropertyListener(l, 1, "First", nullptr);
    registry().AddPropertyListener(l, 1, "Second", nullptr);
    registry().AddPropertyListener(&a, 1, "Third", nullptr);
    if (viaStop) {
      EXPECT_TRUE(service->Stop());
    } else {
      EXPECT_TRUE(registry().RemovePropertyListenerEverywhere(l));
    }
    EXPECT_EQ(destroyed, viaStop ? 2 : 1);
    // The other registrations are intact (and gone after Stop).
    a.heard.clear();
    service->SetValue("Third", AnyUint32(1));
    EXPECT_EQ(a.heard.size(), viaStop ? 0u : 1u);
    registry().RemovePropertyListenerEverywhere(&a);
    a.heard.clear();
  }
  // The service's own end with such a listener still registered.
  auto* l = new SelfRemovingListener(registry(), destroyed);
  registry().AddPropertyListener(l, 1, "First", nullptr);
  registry().AddPropertyListener(l, 1, "Second", nullptr);
  service.Clear();
  EXPECT_EQ(destroyed, 3);
}
