/*
 * Checks that holders and queries each take a counted reference, and that the probe is destroyed
 * once, when the last holder lets go.
 */
#include <gtest/gtest.h>

#include "framework/core/JQUnknown.h"

namespace {
int gDeleted = 0;
struct cProbe : cJQUnknown {
  ~cProbe() override { ++gDeleted; }
};
}  // namespace

TEST(RefCounting, HolderAddsAndReleasesAndQueryAnswersBaseOnly) {
  gDeleted = 0;
  auto* p = new cProbe;
  {
    cJQRefPtr<cProbe> a(p);
    EXPECT_EQ(p->GetRefCount(), 1u);
    cJQRefPtr<cProbe> b = a;
    EXPECT_EQ(p->GetRefCount(), 2u);
    void* out = nullptr;
    EXPECT_TRUE(p->QueryInterface(kIIDJQUnknown, &out));
    EXPECT_EQ(out, static_cast<cIJQUnknown*>(p));
    // The query took the count to 3, so the caller owes this release.
    EXPECT_EQ(p->Release(), 2u);
    void* untouched = &out;
    EXPECT_FALSE(p->QueryInterface(42, &untouched));
    EXPECT_EQ(untouched, &out);
    b.Clear();
    EXPECT_EQ(gDeleted, 0);
  }
  EXPECT_EQ(gDeleted, 1);
}
