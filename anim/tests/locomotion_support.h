#pragma once
// The clip-play fixture with the choreography's locomotion controller
// playing a clip set that each test fills with its own clips.
#include <vector>

#include "anim/runtime/LocomotionClipSet.h"
#include "anim/runtime/LocomotionNode.h"
#include "anim/tests/clip_play_support.h"

namespace animtest {

// A clip of a test's locomotion clip table: its kind, the distance one
// cycle covers (value 3), the speed taken for a pair's blend (value 5), its
// speed (value 8), phase, turn, and the value it joins the set with.
struct sLocomotionClipRow {
  uint32 kind;
  float distance;  // value 3
  float value5;    // speed taken for the pair blend
  float speed;     // value 8
  float phase, turn;
  float setValue;
};

inline cJQRefPtr<cAnimResource> LocomotionClip(const sLocomotionClipRow& s, float duration = 1000.0f) {
  auto r = New<cAnimResource>();
  r->SetDuration(duration);
  r->SetMode(s.kind);
  r->SetValue3(s.distance);
  r->SetValue5(s.value5);
  r->SetValue8(s.speed);
  r->SetPhase(s.phase);
  r->SetDirectionAngle(s.turn);
  return r;
}

// The clip as the clip set takes it.
inline cIJQUnknown* ClipFace(const cJQRefPtr<cAnimResource>& r) { return static_cast<cIAnimResource*>(r.get()); }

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
