// The image module's class table.
#include <gtest/gtest.h>

#include "framework/util/JQResourceRecord.h"
#include "image/resources/JQImageModuleDirector.h"
#include "image/resources/JQImageResources.h"

namespace {

// Both image services and the cursor factory are resource factories; the
// cursor object answers the cursor interface and the cursor factory its own.
TEST(ImageModuleDirector, EveryClassAnswersItsInterface) {
  cJQCOMDirector* director = JQGetImageModuleDirector();
  EXPECT_EQ(director->GetDirectorId(), 0xA431A334u);
  void* out = nullptr;
  struct Case {
    uint32 clsid, iid;
  };
  const Case cases[] = {
      {0x656DDC30, kIIDJQPersistResourceFactory},
      {0x22B9DA43, kIIDJQPersistResourceFactory},
      {0x286A98A8, 0x834C471E},
      {0xC8696797, kIIDJQPersistResourceFactory},
      {0xC8696797, 0x08696779},
  };
  for (const auto& c : cases) {
    out = nullptr;
    EXPECT_TRUE(director->CreateObject(c.clsid, c.iid, &out)) << std::hex << c.clsid;
    ASSERT_NE(out, nullptr) << std::hex << c.clsid;
    static_cast<cIJQUnknown*>(out)->Release();
  }

  // The image-resource service made through the table reads a stored image.
  cIJQPersistResourceFactory* service = nullptr;
  ASSERT_TRUE(director->CreateObject(0x22B9DA43, kIIDJQPersistResourceFactory, reinterpret_cast<void**>(&service)));
  cJQPersistResource* resource = nullptr;
  EXPECT_TRUE(service->Create(kResTypeImageResource, kIIDJQPersistResource, reinterpret_cast<void**>(&resource)));
  if (resource) resource->Release();
  service->Release();
}

}  // namespace
