// The image module's class table.
#include <gtest/gtest.h>

#include "framework/util/JQResourceRecord.h"
#include "image/resources/JQImageModuleDirector.h"
#include "image/resources/JQImageResources.h"

namespace {

struct FakeCursor final : cJQUnknown {
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQCursor) return cJQUnknown::QueryInterface(iid, out);
    *out = this;
    AddRef();
    return true;
  }
};

// Both image services are resource factories; the cursor classes appear once
// their makers are handed in, and a second maker for a known class id does
// not replace the first.
TEST(ImageModuleDirector, EveryClassAnswersItsInterface) {
  cJQCOMDirector* director = JQGetImageModuleDirector();
  EXPECT_EQ(director->GetDirectorId(), 0xA431A334u);
  void* out = nullptr;
  EXPECT_FALSE(director->CreateObject(kClsidJQCursor, kIIDJQCursor, &out)) << "no cursor object yet";

  JQImageModuleAddCursorClasses([] { return static_cast<cIJQUnknown*>(new FakeCursor()); }, nullptr);
  JQImageModuleAddCursorClasses([] { return static_cast<cIJQUnknown*>(nullptr); }, nullptr);
  struct Case {
    uint32 clsid, iid;
  };
  const Case cases[] = {
      {0x656DDC30, kIIDJQPersistResourceFactory},
      {0x22B9DA43, kIIDJQPersistResourceFactory},
      {0x286A98A8, 0x834C471E},
  };
  for (const auto& c : cases) {
    out = nullptr;
    EXPECT_TRUE(director->CreateObject(c.clsid, c.iid, &out)) << std::hex << c.clsid;
    ASSERT_NE(out, nullptr) << std::hex << c.clsid;
    static_cast<cIJQUnknown*>(out)->Release();
  }
  out = nullptr;
  EXPECT_FALSE(director->CreateObject(0xC8696797, kIIDJQPersistResourceFactory, &out)) << "no cursor factory given";

  // The image-resource service made through the table reads a stored image.
  cIJQPersistResourceFactory* service = nullptr;
  ASSERT_TRUE(director->CreateObject(0x22B9DA43, kIIDJQPersistResourceFactory, reinterpret_cast<void**>(&service)));
  cJQPersistResource* resource = nullptr;
  EXPECT_TRUE(service->Create(kResTypeImageResource, kIIDJQPersistResource, reinterpret_cast<void**>(&resource)));
  if (resource) resource->Release();
  service->Release();
}

}  // namespace
