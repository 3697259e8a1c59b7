// The animated camera as the program uses it, through the camera manager: a
// seeded run of placements by its users, frame updates of any length (none,
// huge, the largest unsigned), locks, switches and removals, checked against
// a double-precision reference of what it keeps (the placement as given,
// the orientation turned into the previous one's hemisphere), against the
// "ViewerUpdated" notices the manager passes on, and against
// "enablePostProcessing", which is on exactly while it is current.
#include <gtest/gtest.h>

#include <random>

#include "app/camera/tests/camera_test_support.h"

namespace cameraanimated {

using namespace cameratest;

using AnimatedCamera = World;

TEST_F(AnimatedCamera, SeededUseThroughTheManagerFollowsTheReference) {
  for (uint32 seed : {5u, 61u, 733u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    std::uniform_real_distribution<double> unit(-1.0, 1.0);

    // Registered off, as the application options register it.
    mProperties->SetValue("enablePostProcessing", AnyBoolean(false));
    auto manager = NewManager();
    manager->LoadCameraScript(cJQString(
        WriteScript("cameras.txt", "camera Live Live\ncamera Cinema Animated\nsetparam Speed 2\ncamera Orbit Mouse\n")
            .c_str()));
    ASSERT_EQ(manager->GetCameraCount(), 3);
    cJQRefPtr<cIKVCameraController> animated(manager->GetCamera(1));
    auto* base = dynamic_cast<cKVCameraControllerBase*>(animated.get());
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(dynamic_cast<cKVAnimatedCameraController*>(animated.get()), base);
    cJQRefPtr<ViewerUpdatedCounter> notices(new ViewerUpdatedCounter());
    manager->Connect(kMsgViewerUpdated, notices.get(), kMsgViewerUpdated);

    // The reference, in doubles.
    double position[3] = {0, 0, 0}, orientation[4] = {0, 0, 0, 1};
    int expectedNotices = 0, locks = 0;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const int what = pick(0, 9);
      if (what == 0) {
        // Placed by a user: stored as given.
        const cVector3 p(float(unit(random) * 1000), float(unit(random) * 1000), float(unit(random) * 100));
        base->SetPosition(p);
        position[0] = p.x, position[1] = p.y, position[2] = p.z;
      } else if (what == 1) {
        // Turned by a user: a unit quaternion, taken in the previous one's
        // hemisphere (those too near the border for single precision to
        // tell are not given).
        double q[4], length = 0, dot = 0;
        do {
          length = 0;
          for (double& c : q) {
            c = unit(random);
            length += c * c;
          }
        } while (length < 0.01);
        cQuaternion given;
        float* g[4] = {&given.x, &given.y, &given.z, &given.w};
        for (int i = 0; i < 4; ++i) {
          *g[i] = float(q[i] / std::sqrt(length));
          dot += double(*g[i]) * orientation[i];
        }
        if (std::fabs(dot) < 1e-4) continue;
        base->SetOrientation(given);
        for (int i = 0; i < 4; ++i) orientation[i] = dot < 0 ? -double(*g[i]) : double(*g[i]);
      } else if (what < 5) {
        // A frame, of any length: the current camera reports it unless the
        // manager is locked.
        const uint32 lengths[] = {0u, 1u, 16u, 100u, 101u, 250u, 1000000000u, 0xFFFFFFFFu};
        manager->Update(lengths[pick(0, 7)]);
        if (manager->GetCurrentCamera() && locks == 0) ++expectedNotices;
      } else if (what == 5) {
        if (pick(0, 1) == 0 || locks == 0) {
          manager->Lock();
          ++locks;
        } else {
          manager->Unlock();
          --locks;
        }
      } else if (what == 6) {
        static const char* names[] = {"Live", "cinema", "Orbit", "CINEMA"};
        EXPECT_TRUE(manager->SetCurrentCameraByName(names[pick(0, 3)]));
      } else if (what == 7) {
        if (pick(0, 1) == 0)
          manager->NextCamera();
        else
          manager->PreviousCamera();
      } else if (what == 8) {
        // Its own update, called directly, reports as well (and the manager
        // passes it on only while it is current).
        animated->Update(uint32(pick(0, 200)), nullptr);
        if (manager->GetCurrentCamera() == animated.get()) ++expectedNotices;
      } else {
        // The script runs again: the camera is kept and configured anew,
        // without moving, the current index unchanged. Every camera gets its
        // update of 0 after the new configuration, locked or not: the
        // current one's notice is passed on.
        const sint32 current = manager->GetCurrentIndex();
        manager->GetFileParser()->SetDirty(true);
        manager->Update(0);
        if (manager->GetCurrentCamera()) expectedNotices += locks == 0 ? 2 : 1;
        EXPECT_EQ(manager->GetCurrentIndex(), current);
        EXPECT_EQ(manager->GetCamera(1), animated.get());
      }

      cVector3 p;
      cQuaternion q;
      animated->GetPosition(p);
      animated->GetOrientation(q);
      EXPECT_EQ(double(p.x), position[0]);
      EXPECT_EQ(double(p.y), position[1]);
      EXPECT_EQ(double(p.z), position[2]);
      EXPECT_EQ(double(q.x), orientation[0]);
      EXPECT_EQ(double(q.y), orientation[1]);
      EXPECT_EQ(double(q.z), orientation[2]);
      EXPECT_EQ(double(q.w), orientation[3]);
      EXPECT_EQ(notices->count, expectedNotices);
      EXPECT_EQ(PostProcessing(), manager->GetCurrentCamera() == animated.get() ? 1 : 0);
      EXPECT_EQ(animated->GetFieldOfView(), 0.0f);
      EXPECT_TRUE(animated->HasParameter("SPEED"));
      if (HasFailure()) break;
    }

    // Removed while current, the camera hands post-processing back; the
    // next current camera is the first.
    manager->SetCurrentCameraByName("Cinema");
    EXPECT_EQ(PostProcessing(), 1);
    manager->RemoveCamera(1);
    EXPECT_EQ(PostProcessing(), 0);
    EXPECT_EQ(manager->GetCurrentIndex(), 0);
    // Shut down while current: off as well.
    manager->AddCamera(animated.get());
    manager->SetCurrentCameraByName("Cinema");
    EXPECT_EQ(PostProcessing(), 1);
    manager->Shutdown();
    EXPECT_EQ(PostProcessing(), 0);
    if (HasFailure()) break;
  }
}

}  // namespace cameraanimated
