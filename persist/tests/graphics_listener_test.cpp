// The graphics-option listener against a real property service: the twelve
// registrations with their defaults, the references they hold, changes that
// reach the graphics options, and unregistering.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "persist/KVGraphicsOptionListener.h"
#include "persist/tests/support/ServiceFakes.h"

namespace {

std::vector<std::pair<uint32, bool>> gSeen;
void Record(uint32 id, bool value, bool hasValue) {
  if (hasValue) gSeen.emplace_back(id, value);
}

bool Reparse(cJQPropertyService& service) {
  AnyValue* v = service.GetValue("reparseShaders");
  return v && v->GetTypeId() == kAnyTypeBoolean && static_cast<AnyBoolean*>(v)->Get();
}

TEST(GraphicsOptionListener, RegistersTwelveOptionsFollowsChangesAndUnregisters) {
  auto* service = new cJQPropertyService();
  service->AddRef();
  {
    jqrestest::ScopedServiceFrameWork scope(service);
    gSeen.clear();
    cKVGraphicsOptionListener::SetHandler(&Record);
    service->SetValue("useShaders", AnyBoolean(false));  // a value already set wins over the default

    cJQRefPtr<cKVGraphicsOptionListener> listener(new cKVGraphicsOptionListener());
    ASSERT_TRUE(listener->RegisterOptions());
    EXPECT_EQ(listener->GetRefCount(), 13u) << "the holder's and one per registration";
    EXPECT_TRUE(Reparse(*service));

    // Each boolean option was told its value at registration, in table order.
    std::vector<std::pair<uint32, bool>> expected;
    for (const sKVGraphicsOption& o : kKVGraphicsOptions)
      if (o.isBoolean) expected.emplace_back(o.id, o.id == 0xCCD45018 ? false : o.defaultValue);
    EXPECT_EQ(gSeen, expected);
    AnyValue* reduction = service->GetValue("imageDataSizeReductionOnLoad");
    ASSERT_NE(reduction, nullptr);
    EXPECT_EQ(reduction->GetTypeId(), kAnyTypeUint32);

    gSeen.clear();
    service->SetValue("reparseShaders", AnyBoolean(false));
    service->SetValue("morph", AnyBoolean(false));
    EXPECT_EQ(gSeen, (std::vector<std::pair<uint32, bool>>{{0x0BF02F47, false}}));
    EXPECT_TRUE(Reparse(*service)) << "a change asks for a shader reparse";

    EXPECT_TRUE(listener->Unregister());
    EXPECT_EQ(listener->GetRefCount(), 1u);
    gSeen.clear();
    service->SetValue("morph", AnyBoolean(true));
    EXPECT_TRUE(gSeen.empty()) << "no longer registered";
    EXPECT_TRUE(listener->Unregister()) << "unregistering twice changes nothing";
    cKVGraphicsOptionListener::SetHandler(nullptr);
  }
  service->Stop();
  service->Release();
}

}  // namespace
