// The character resources in the running program: the top director makes
// the character description, the character catalogue entry and the
// character property-set resource by class id, each new and answering its
// own interface.
#include <gtest/gtest.h>

#include "app/KVMainDirector.h"
#include "character/KVCharacterCatalogEntry.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterPropertySetResource.h"

namespace {

TEST(KVMainDirectorCharacterResources, MakesTheThreeCharacterResourceClasses) {
  struct Case {
    uint32 clsid, iid;
  };
  for (const Case& c : {Case{kTypeCharacterCatalogEntry, kIIDCharacterCatalogEntry},
                        Case{kTypeCharacterPropertySetResource, kIIDCharacterPropertySetResource},
                        Case{kTypeCharacterDescription, kIIDCharacterDescription}}) {
    cIJQUnknown* made = nullptr;
    ASSERT_TRUE(KVGetMainDirector()->CreateObject(c.clsid, kIIDJQUnknown, reinterpret_cast<void**>(&made)) && made)
        << std::hex << c.clsid;
    void* own = nullptr;
    EXPECT_TRUE(made->QueryInterface(c.iid, &own)) << std::hex << c.clsid;
    auto* resource = static_cast<cJQPersistResource*>(made);
    EXPECT_EQ(resource->GetRefCount(), own ? 2u : 1u);
    cJQResourceKey key;
    resource->GetKey(&key);
    EXPECT_EQ(key, cJQResourceKey()) << "made zeroed; the resource factory sets the type";
    if (own) made->Release();
    made->Release();
  }
}

}  // namespace
