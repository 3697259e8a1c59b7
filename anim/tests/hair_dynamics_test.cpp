// The hair dynamics controller on a small character: character > neck >
// head > hair, with the look bone under the head. The controller is bound to
// a hair channel of the hair bone and attached to a driver of the kind's
// class; Update is called with chosen ticks while the test moves the head
// (the hair bone's parent) and reads the driver's stored value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "anim/data/SharedChannelUniformFrames.h"
#include "math/GradientNoise.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/HairDynamicsController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"

namespace animtest {
namespace {

// A name whose hash is the look bone's (kHairReferenceNodeHash).
constexpr const char* kLookBoneName = "look_3672_v4cw";

cJQRefPtr<cTransformNode> HairBone(const char* name, cCompositionTreeNode* parent, const cVector3& t = {}) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  node->SetName(name);
  node->SetTranslationRotation(t, cQuaternion::Identity());
  if (parent) parent->AddChild(node.get());
  return node;
}

bool Finite(const cVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

class HairTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    character = HairBone("character", nullptr);
    neck = HairBone("neck", character.get(), {0, 0, 1.5f});
    head = HairBone("head", neck.get(), {0, 0, 0.1f});
    hair = HairBone("hair", head.get(), {0, -0.1f, 0.1f});
    look = HairBone(kLookBoneName, head.get(), {0, 0.1f, 0});
    queue = NewQueue();
    ASSERT_TRUE(character->AddExtension(static_cast<cINodeExtension*>(queue.get())));
    manager = NewManager();
    clock = new cAnimClock();
    manager->SetClock(clock.get());
    manager->AddQueue(queue.get());
    queue->RebuildBoneMap(false);
  }
  void TearDown() override {
    for (auto& c : made) c->Unbind();
    made.clear();
    drivers.clear();
    queue->Clear(true);
    manager->Detach();
    character->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
    queue.Clear();
    manager.Clear();
    clock.Clear();
    AnimFrameworkTest::TearDown();
  }
  // A hair channel of the hair bone: kind, mass, limits of 0.5 on every
  // axis, a mass point 0.3 along -y, rest pose (0, -0.1, 0.1) turned 0.2
  // about x.
  static cJQRefPtr<cSharedChannelFunctionHair> Channel(sint32 kind, float mass = 1.0f, bool wind = false,
                                                       const char* bone = "hair") {
    auto c = New<cSharedChannelFunctionHair>();
    c->SetName(bone);
    c->SetHairKind(kind);
    c->SetMass(mass);
    c->SetLowerLimit({-0.5f, -0.5f, -0.5f});
    c->SetUpperLimit({0.5f, 0.5f, 0.5f});
    c->SetMassPointOffset({0, -0.3f, 0});
    c->SetRestTransform(cRigidTransform({0, -0.1f, 0.1f}, cQuaternion::FromAxisAngle({1, 0, 0}, 0.2f)));
    c->SetWind(wind);
    return c;
  }
  static cISharedChannelFunction* Function(cISharedChannel* channel) {
    return reinterpret_cast<cISharedChannelFunction*>(static_cast<cIJQPersistObject*>(channel));
  }
  // A controller made by class id and bound (null when Bind failed), and a
  // driver of the kind's class attached to it.
  cHairDynamicsController* Make(cSharedChannelFunctionHair* channel) {
    cJQRefPtr<cIBoneController> controller;
    controller.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    EXPECT_TRUE(controller);
    if (!controller) return nullptr;
    if (!controller->Bind(queue.get(), Function(channel))) {
      controller->Unbind();  // leaves the queue, as the binders do
      return nullptr;
    }
    const bool rotation = channel->GetHairKind() != 1;
    cJQRefPtr<cIChannelDriver> driver;
    driver.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(
        rotation ? kClsidRotationChannelDriver : kClsidTranslationChannelDriver, kIIDChannelDriver)));
    AsChannelDriver(driver.get())->SetKind(cChannelDriver::kKindBoneController);
    AsChannelDriver(driver.get())->SetBoneController(controller.get());
    made.push_back(controller);
    drivers.push_back(driver);
    return static_cast<cHairDynamicsController*>(controller.get());
  }
  cQuaternion Rotation() { return drivers.back()->AsRotationDriver()->GetStoredRotation(); }
  cVector3 Translation() { return drivers.back()->AsTranslationDriver()->GetStoredTranslation(); }
  void MoveHead(const cVector3& t) { head->SetTranslationRotation(t, cQuaternion::Identity()); }

  cJQRefPtr<cTransformNode> character, neck, head, hair, look;
  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<cAnimClock> clock;
  std::vector<cJQRefPtr<cIBoneController>> made;
  std::vector<cJQRefPtr<cIChannelDriver>> drivers;
};

TEST_F(HairTest, BindingNeedsAHairChannelItsBonesAndAUsableMass) {
  struct sCase {
    const char* name;
    cJQRefPtr<cSharedChannelFunctionHair> channel;
    bool bound;
  };
  const sCase cases[] = {
      {"hair bone with parent", Channel(0), true},
      {"unknown bone", Channel(0, 1, false, "plait"), false},
      {"bone without a parent in the skeleton", Channel(0, 1, false, "character"), false},
      {"mass 0", Channel(0, 0.0f), false},
      {"negative mass", Channel(2, -1.0f), false},
      // 1 / mass is infinite: the spring of a lock at rest would be 0 x inf.
      {"mass too small to divide by", Channel(0, 1e-40f), false},
      {"small mass", Channel(1, 1e-30f), true},
      {"unknown kind", Channel(7), false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cIBoneController> controller;
    controller.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->Bind(queue.get(), Function(c.channel.get())), c.bound);
    controller->Unbind();
    EXPECT_EQ(queue->PostProcessorCount(), 0);
  }
  // Not a hair channel.
  auto cubic = NamedChannel("hair", kTransformRotation);
  cJQRefPtr<cIBoneController> controller;
  controller.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
  EXPECT_FALSE(controller->Bind(queue.get(), Function(cubic.get())));
  controller->Unbind();
  // Without the look bone nothing binds.
  look->SetName("elsewhere");
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  auto channel = Channel(1);
  EXPECT_EQ(Make(channel.get()), nullptr);
  // A controller still bound when its queue goes is let go with it.
  {
    look->SetName(kLookBoneName);
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);
    auto other = NewQueue();
    ASSERT_TRUE(neck->AddExtension(static_cast<cINodeExtension*>(other.get())));
    other->RebuildBoneMap(false);
    cJQRefPtr<cIBoneController> kept;
    kept.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    ASSERT_TRUE(kept->Bind(other.get(), Function(Channel(0).get())));
    kept.Clear();
    EXPECT_EQ(other->PostProcessorCount(), 1);
    neck->RemoveExtension(static_cast<cINodeExtension*>(other.get()));
    other.Clear();
    // Freed once: two new controllers get two blocks of the pool.
    cJQRefPtr<cIBoneController> a, b;
    a.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    b.Attach(static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    EXPECT_NE(a.get(), b.get());
  }
  // An unbound controller only records the time.
  controller->Update(40);
  EXPECT_EQ(controller->GetTime(), 40);
}

TEST_F(HairTest, TheFirstUpdateWritesTheRestPoseAndUpdatesWithin1msAreSkipped) {
  auto channel = Channel(0);
  cHairDynamicsController* c = Make(channel.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(queue->PostProcessorCount(), 1);
  EXPECT_EQ(queue->GetPostProcessor(0), static_cast<cIBoneController*>(c));
  c->Update(100);
  EXPECT_EQ(Rotation(), channel->GetRestTransform()->mqRotation);
  MoveHead({0.2f, 0, 0.1f});
  c->Update(110);
  const cVector3 velocity = c->GetOffsetVelocity();
  EXPECT_NE(velocity.SquaredLength(), 0.0f);
  const cQuaternion swung = Rotation();
  MoveHead({0.5f, 0, 0.1f});
  c->Update(110);  // 0 ms on: nothing
  EXPECT_EQ(c->GetOffsetVelocity(), velocity);
  EXPECT_EQ(Rotation(), swung);
  EXPECT_EQ(c->GetTime(), 110);
  c->Update(111);
  EXPECT_NE(c->GetOffsetVelocity(), velocity);
}

// A frozen channel or a clock running faster than 1.25 holds the bone at its
// rest pose exactly, however the parent moves.
TEST_F(HairTest, FrozenOrFastClockHoldsTheRestPose) {
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "frozen" : "fast clock");
    for (sint32 kind : {0, 1, 2}) {
      auto channel = Channel(kind, 1, true);
      if (mode == 0) channel->SetFrozen(1);
      clock->SetRate(mode == 0 ? 1.0f : 1.5f);
      cHairDynamicsController* c = Make(channel.get());
      ASSERT_NE(c, nullptr);
      for (sint32 t = 0; t <= 300; t += 10) {
        MoveHead({0.01f * float(t % 70), 0.02f * float(t % 30), 0.1f});
        c->Update(t);
        if (kind == 1) {
          EXPECT_EQ(Translation(), channel->GetRestTransform()->mvTranslation) << t;
        } else {
          const cQuaternion r = Rotation(), rest = channel->GetRestTransform()->mqRotation;
          EXPECT_NEAR(std::fabs(cQuaternion::Dot(r, rest)), 1.0f, 1e-6f) << t;
        }
      }
      EXPECT_EQ(c->GetOffset(), cVector3());
    }
  }
}

// A still parent: an offset left by earlier motion decays to 0 under the
// spring and damping; with wind it keeps swaying inside the limits.
TEST_F(HairTest, AStillParentLetsTheOffsetSettle) {
  for (bool wind : {false, true}) {
    SCOPED_TRACE(wind ? "wind" : "no wind");
    auto channel = Channel(0, 1, wind);
    cHairDynamicsController* c = Make(channel.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->HasWind(), wind);
    c->Update(0);
    c->SetOffset({0.3f, -0.2f, 0.1f}, {});
    float largest = 0;
    for (sint32 t = 10; t <= 6000; t += 10) {
      c->Update(t);
      ASSERT_TRUE(Finite(c->GetOffset()));
      if (t > 3000) largest = std::max(largest, std::sqrt(c->GetOutput().SquaredLength()));
      for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(c->GetOutput()[i]), 0.5f + 1e-6f);
    }
    if (wind)
      EXPECT_GT(largest, 0.0f);
    else
      EXPECT_EQ(c->GetOffset(), cVector3());
  }
}

// The parent sets off at a steady pace and stops again: each change of
// speed makes the offset swing (it changes sign) and it settles back to the
// rest pose, for each kind, with and without wind.
TEST_F(HairTest, AParentThatStartsAndStopsMakesTheOffsetSwingAndSettle) {
  // The system's wind noise is seeded from the clock; a fixed seed keeps the
  // wind runs the same from one test run to the next.
  ASSERT_NE(AnimSystem(), nullptr);
  AnimSystem()->GetNoise()->Init(1, 7u);
  for (bool wind : {false, true})
    for (sint32 kind : {0, 1, 2}) {
      SCOPED_TRACE(std::string(wind ? "wind" : "no wind") + " kind " + std::to_string(kind));
      MoveHead({0, 0, 0.1f});
      auto channel = Channel(kind, 1, wind);
      cHairDynamicsController* c = Make(channel.get());
      ASSERT_NE(c, nullptr);
      c->Update(0);
      c->Update(10);
      bool positive = false, negative = false;
      float late = 0;
      for (sint32 t = 20; t <= 8000; t += 10) {
        // 0.5 units a second from 10 to 500 ms, then still.
        MoveHead({0.5f * 0.001f * float(std::min(t, 500) - 10), 0, 0.1f});
        c->Update(t);
        const cVector3 o = c->GetOutput();
        ASSERT_TRUE(Finite(o)) << t;
        for (int i = 0; i < 3; ++i) {
          positive |= o[i] > 0.001f;
          negative |= o[i] < -0.001f;
        }
        if (t > 7000) late = std::max(late, std::sqrt(o.SquaredLength()));
      }
      EXPECT_TRUE(positive && negative) << "the offset swings";
      if (!wind) {
        EXPECT_EQ(late, 0.0f) << "and settles";
      }
      if (kind == 1) {
        const cVector3 t = Translation() - channel->GetRestTransform()->mvTranslation;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], c->GetOutput()[i], 1e-6f);
      } else {
        ASSERT_TRUE(std::isfinite(Rotation().w));
      }
    }
}

// A quaternion and its negation are one rotation, and a blend may hand the
// head either one from one frame to the next: a head turning steadily about
// z whose rotation comes with its sign flipped every other frame swings the
// hair exactly as the same turn with one sign throughout (and a head that
// holds still under a flipped sign does not move the hair at all).
TEST_F(HairTest, TheSignOfTheParentsRotationDoesNotMatter) {
  struct sCase {
    const char* what;
    float turnPerFrame;  // radians about z every 10 ms
  };
  const sCase cases[] = {{"turning", 0.01f}, {"still", 0.0f}};
  for (const sCase& k : cases)
    for (sint32 kind : {0, 1, 2}) {
      SCOPED_TRACE(std::string(k.what) + " kind " + std::to_string(kind));
      std::vector<cVector3> runs[2];
      for (int flipped = 0; flipped < 2; ++flipped) {
        auto channel = Channel(kind);
        cHairDynamicsController* c = Make(channel.get());
        ASSERT_NE(c, nullptr);
        for (sint32 frame = 0; frame <= 40; ++frame) {
          cQuaternion q = cQuaternion::FromAxisAngle({0, 0, 1}, 0.3f + k.turnPerFrame * float(frame));
          if (flipped && frame % 2 == 1) q = cQuaternion(-q.x, -q.y, -q.z, -q.w);
          head->SetTranslationRotation({0, 0, 0.1f}, q);
          c->Update(frame * 10);
          runs[flipped].push_back(c->GetOutput());
        }
      }
      for (size_t i = 0; i < runs[0].size(); ++i) {
        ASSERT_TRUE(Finite(runs[1][i])) << i;
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(runs[1][i][a], runs[0][i][a], 1e-4f) << "frame " << i;
      }
      if (k.turnPerFrame == 0.0f) {
        EXPECT_EQ(runs[1].back(), cVector3()) << "a still head leaves the hair at rest";
      }
    }
}

// Driven past 1.4 x its limit the offset is clamped there, and the soft
// limit's output is the limit itself; a limit of 0 holds its axis at 0.
TEST_F(HairTest, TheOffsetIsClampedAtOnePointFourTimesTheLimit) {
  auto channel = Channel(0);
  cHairDynamicsController* c = Make(channel.get());
  ASSERT_NE(c, nullptr);
  struct sCase {
    cVector3 offset, velocity, acceleration;
    cVector3 expectedOffset, expectedOutput;
  };
  const float h = 0.5f;
  const sCase cases[] = {
      {{0.69f, 0, 0}, {3, 0, 0}, {22.5f, 0, 0}, {1.4f * h, 0, 0}, {h, 0, 0}},
      {{0, -0.69f, 0}, {0, -3, 0}, {0, -100, 0}, {0, -1.4f * h, 0}, {0, -h, 0}},
      // Inside 0.75 x the limit the output is the offset.
      {{0.1f, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0.1f, 0, 0}, {0.1f, 0, 0}},
  };
  for (const sCase& k : cases) {
    c->SetOffset(k.offset, k.velocity);
    cVector3 out;
    c->Integrate(out, 0.01f, k.acceleration, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c->GetOffset()[i], k.expectedOffset[i], 1e-6f);
      EXPECT_NEAR(out[i], k.expectedOutput[i], 1e-6f);
    }
  }
  // Past the soft start the velocity is capped at 0.15 x its maximum.
  c->SetOffset({0.69f, 0, 0}, {3, 0, 0});
  cVector3 out;
  c->Integrate(out, 0.01f, {22.5f, 0, 0}, 0);
  EXPECT_NEAR(c->GetOffsetVelocity().x, 0.15f * 3.375f, 1e-6f);

  // A zero limit: no division by it, the axis stays at 0.
  cVector3 velocity(1, 1, 1);
  c->SoftLimit(out, {0.1f, -0.1f, 0}, {-0.5f, 0, -0.5f}, {0, 0.5f, 0.5f}, velocity, {-1, -1, -1}, {1, 1, 1});
  EXPECT_EQ(out, cVector3(0, 0, 0));
  // The per-kind tables.
  EXPECT_EQ(HairLimits(0).acceleration, cVector3(22.5f, 22.5f, 22.5f));
  EXPECT_EQ(HairLimits(1).velocity, cVector3(0.825f, 0.825f, 0.825f));
  EXPECT_EQ(HairLimits(2).acceleration, cVector3(11.25f, 11.25f, 11.25f));
  EXPECT_EQ(HairLimits(2).velocity, cVector3(1.6875f, 1.6875f, 1.6875f));
}

// A parent whose transform is not a number, or infinite, for one update (a
// broken pose upstream) holds the hair where it was: the state that carries
// over from step to step stays finite, so the lock swings and settles as
// before once the parent is whole again.
TEST_F(HairTest, OneUpdateWithABrokenParentLeavesNoTrace) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    for (sint32 kind : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "parent x " << bad << ", kind " << kind);
      MoveHead({0, 0, 0.1f});
      auto channel = Channel(kind);
      cHairDynamicsController* c = Make(channel.get());
      ASSERT_NE(c, nullptr);
      cVector3 before;
      for (sint32 t = 0; t <= 4000; t += 10) {
        // Moving from 0 to 300 ms, broken at 200 ms, still from 300 ms.
        MoveHead({0.001f * float(std::min(t, 300)), 0, 0.1f});
        if (t == 200) {
          before = c->GetOutput();
          MoveHead({bad, 0, 0.1f});
        }
        c->Update(t);
        ASSERT_TRUE(Finite(c->GetOffset()) && Finite(c->GetOutput())) << t;
        if (t == 200) {
          EXPECT_EQ(c->GetOutput(), before) << "held through the broken update";
        }
        if (kind == 1) {
          ASSERT_TRUE(Finite(Translation())) << t;
        } else {
          const cQuaternion q = Rotation();
          ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) << t;
        }
      }
      EXPECT_EQ(c->GetOutput(), cVector3()) << "and settles";
    }
}

}  // namespace
}  // namespace animtest
