// The graphics module director's classes.
#include <gtest/gtest.h>

#include "framework/core/JQSystemService.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/canvas/JQGraphic4ModuleDirector.h"
#include "graphics/canvas/JQGraphic4Painters.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"

// Asks the module director for objects by class id and interface id and checks which pairs it
// answers. Each row of the table is a creation of its own, released at once, so the rows share
// nothing but the director. A class appears in several rows where it has to answer several
// interfaces.
TEST(Graphic4ModuleDirector, MakesThePaintersTheHolderTheCanvasAndTheWindowHost) {
  cJQGraphic4ModuleDirector* director = JQGetGraphic4ModuleDirector();
  EXPECT_EQ(director->GetDirectorId(), 0x9D309433u);
  struct sCase {
    uint32 clsid, iid;
  } const cases[] = {
      {kClassJQGraphic4SolidPainter, kIIDJQGraphic4SolidPainter},
      {kClassJQGraphic4GradientPainter, kIIDJQGraphic4GradientPainter},
      {kClassJQGraphic4TexturePainter, kIIDJQGraphic4TexturePainter},
      {kClassJQGraphic4SolidPainter, kIIDJQGraphic4Painter},
      {kClassJQGraphic4Draw2DHolder, kIIDJQGraphic4Draw2DHolder},
      {kClassJQGraphic4Draw2DHolder, kIIDJQSystemService},
      {kClassJQGraphic4Canvas, kIIDJQSystemService},
      {kClassJQGraphic4WindowHost, kIIDJQSystemService},
      {kClassJQGraphic4WindowHost, kIIDJQGraphic4WindowHost},
      {kClassJQGraphic4WindowHost, kIIDJQGraphic4WindowHostNative},
      {kClassJQGraphic4WindowHost, kIIDJQGraphic4MessageSource},
  };
  for (const auto& c : cases) {
    cIJQUnknown* object = nullptr;
    // The assertion ends the test on failure, so Release below is reached only with an object that
    // was created.
    ASSERT_TRUE(director->CreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&object))) << std::hex << c.clsid;
    object->Release();
  }
  // A painter answers only its own interface among the painters'.
  void* out = nullptr;
  EXPECT_FALSE(director->CreateObject(kClassJQGraphic4SolidPainter, kIIDJQGraphic4GradientPainter, &out));
  // The font and 2D drawing directors hang below it, in that order.
  const auto& subs = director->SubDirectors();
  // The size is asserted, not just expected, because the next two lines index the list.
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->GetDirectorId(), 0x5AA40BD3u);
  EXPECT_EQ(subs[1]->GetDirectorId(), 0x0B2EA939u);
}
