#pragma once
// The clip-play fixture with the choreography's locomotion controller
// playing a clip set that each test fills with its own clips.
#include <vector>

#include "anim/runtime/LocomotionClipSet.h"
#include "anim/runtime/LocomotionNode.h"
#include "anim/tests/clip_play_support.h"

namespace animtest {

class LocomotionSetFixture : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    set = new cLocomotionClipSet();
    locomotion = static_cast<cChoreoLocomotionController*>(Controller(kIIDChoreoLocomotionController));
    ASSERT_NE(locomotion, nullptr);
    locomotion->SetClipSet(set.get());
  }
  void TearDown() override {
    locomotion->SetClipSet(nullptr);
    ClipPlayTest::TearDown();
  }

  cJQRefPtr<cLocomotionClipSet> set;
  cChoreoLocomotionController* locomotion = nullptr;
  std::vector<cJQRefPtr<cAnimResource>> clips;
};

}  // namespace animtest
