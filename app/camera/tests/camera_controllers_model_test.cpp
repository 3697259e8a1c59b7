// The game-style camera's pose against a reference written out from its
// rules: seeded sequences of zoom, rotation, move, roll, relative-heading,
// subject-offset and drag messages, with frames of every length, compared
// tick by tick with the reference's smoothed values and the eye and look
// rotation it computes on its own (no use of the camera's math); copies of
// the state and views taken over by a second camera; the pan keys on a
// headless device; and the manager's notices (passed-on "ViewerUpdated",
// key actions) reaching only the current camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "app/camera/KVGameCameraController.h"
#include "app/camera/KVMouseCameraController.h"
#include "app/camera/tests/camera_test_support.h"
#include "framework/core/JQMessage.h"
#include "framework/util/JQHash.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace cameramodel {

using namespace cameratest;

constexpr float kPiF = 3.14159265f;
constexpr float kTwoPi = 2.0f * kPiF;
constexpr float kDeg = 0.01745329f;

// --------------------------------------------------------------- reference

float WrapAngle(float a) {
  a = std::fmod(a, kTwoPi);
  if (a < 0.0f) a += kTwoPi;
  return a >= kTwoPi ? 0.0f : a;
}

// A smoothed value's step over a gap: gap x ms x 0.02 / steps, at least
// minChange while the gap exceeds it, snapping on a small gap or overshoot.
float StepOver(float cur, float tgt, float gap, uint32 steps, float minChange, uint32 ms) {
  if (steps == 0) return tgt;
  const float step = gap * (float(ms) * 0.02f / float(steps));
  if (std::fabs(step) < minChange) return std::fabs(gap) <= minChange ? tgt : cur + (gap > 0 ? minChange : -minChange);
  return std::fabs(step) <= std::fabs(gap) ? cur + step : tgt;
}

struct Value {
  float cur = 0, tgt = 0;
  uint32 steps = 7;
  float minChange = 0.01f;
  void Glide(uint32 ms) { cur = StepOver(cur, tgt, tgt - cur, steps, minChange, ms); }
  void GlideAngle(uint32 ms) {
    cur = WrapAngle(cur);
    float gap = std::fmod(tgt - cur, kTwoPi);
    if (gap >= kPiF) gap -= kTwoPi;
    if (gap < -kPiF) gap += kTwoPi;
    cur = StepOver(cur, tgt, gap, steps, minChange, ms);
  }
};

struct Vec {
  float x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }
Vec Unit(Vec a) { return a * (1.0f / Length(a)); }
Vec Of(const cVector3& v) { return {v.x, v.y, v.z}; }
cVector3 To(Vec v) { return cVector3(v.x, v.y, v.z); }

// A unit quaternion (x, y, z, w) applied to a vector.
Vec Rotate(const float q[4], Vec v) {
  const Vec u{q[0], q[1], q[2]};
  const Vec t = Cross(u, v) * 2.0f;
  return v + t * q[3] + Cross(u, t);
}

// The camera's rules, for one set of tables.
struct GameReference {
  std::vector<float> distances, fovs, nears, fars, minPitch, maxPitch, orientations;
  bool pitchTables = true;
  float slope = 0.6f, wheel = 2.0f;
  sint32 zoom = 0, orientation = 0, dragY = 0;
  bool freeZoom = false, freeOrientation = false;
  float freeDistance = 0;
  Value heading, distance, nearClip, farClip, fov, blend;
  Vec coiCur, coiTgt;
  bool coiSet = false;  // the first target set is also the current
  float roll[4] = {0, 0, 0, 1};
  float headingOffset = 0;
  Vec subjectOffset;
  float fovTarget = 0;

  sint32 Count() const { return sint32(distances.size()); }
  float Clamp(float d) const { return std::clamp(d, distances.back(), distances.front()); }
  void SetZoom(sint32 i) {
    zoom = std::clamp(i, 0, Count() - 1);
    freeZoom = false;
  }
  void SetOrientation(sint32 i) {
    const sint32 n = sint32(orientations.size());
    orientation = ((i % n) + n) % n;
    freeOrientation = false;
  }
  sint32 Level(float d) const {
    for (sint32 i = 0; i + 1 < Count(); ++i)
      if (d >= distances[size_t(i)]) return i;
    return Count() - 1;
  }
  void Position(float d, sint32& lower, sint32& upper, float& f) const {
    lower = upper = 0, f = 0;
    if (Count() < 2) return;
    sint32 i = 0;
    while (i < Count() && !(d >= distances[size_t(i)])) ++i;
    lower = i == 0 ? 0 : i - 1;
    upper = std::min(lower + 1, Count() - 1);
    const float a = distances[size_t(lower)], b = distances[size_t(upper)];
    if (a != b) f = std::clamp((a - d) / (a - b), 0.0f, 1.0f);
  }
  void SnapAll() {
    for (Value* v : {&heading, &distance, &nearClip, &farClip, &fov, &blend}) v->cur = v->tgt;
    coiCur = coiTgt;
  }
  void Zoom(sint32 y) {
    const sint32 dy = y - dragY;
    dragY = y;
    const float d0 = freeZoom ? freeDistance : distances[size_t(zoom)];
    const float d = Clamp(d0 - float(dy) * wheel * (d0 + 10.0f) * 0.02f);
    freeDistance = d;
    SetZoom(Level(d));
    freeZoom = true;
  }
  void Rotate(sint32 dx, sint32 dy) {
    if (dx != 0 && dy != 0) {
      if (std::abs(dx) > std::abs(dy))
        dy = 0;
      else if (std::abs(dx) < std::abs(dy))
        dx = 0;
    }
    if (dx != 0) {
      const float a = std::clamp(float(dx) * 0.003f, -3.0f, 3.0f);
      const float turned = heading.cur - a;
      heading.tgt = WrapAngle(turned);
      sint32 i = 0;
      while (i < sint32(orientations.size()) && !(turned <= orientations[size_t(i)])) ++i;
      SetOrientation(i);
      freeOrientation = true;
    }
    if (dy != 0) blend.tgt = std::clamp(blend.cur - float(dy) * 0.005f, 0.0f, 1.0f);
  }
  // A frame without keyboard motion, velocity or subject.
  void Frame(uint32 ms) {
    coiSet = true;  // the target set to itself
    distance.tgt = Clamp(freeZoom ? freeDistance : distances[size_t(zoom)]);
    if (!freeOrientation) heading.tgt = WrapAngle(orientations[size_t(orientation)]);
    sint32 lower, upper;
    float f;
    Position(distance.tgt, lower, upper, f);
    auto between = [&](const std::vector<float>& t) { return t[size_t(lower)] + (t[size_t(upper)] - t[size_t(lower)]) * f; };
    const size_t n = distances.size();
    nearClip.tgt = nears.size() == n && fars.size() == n ? between(nears) : 1.0f;
    farClip.tgt = nears.size() == n && fars.size() == n ? between(fars) : 100.0f;
    fov.tgt = fovTarget = fovs.size() == n ? between(fovs) : 60.0f * kDeg;
    blend.Glide(ms);
    distance.Glide(ms);
    coiCur = Of(GlidePoint(To(coiCur), To(coiTgt), ms, float(7)));
    heading.GlideAngle(ms);
    nearClip.Glide(ms);
    farClip.Glide(ms);
    fov.Glide(ms);
  }
  // The eye and its axes (right, forward, up) from the current values, or
  // from the targets.
  void Eye(bool current, Vec& eye, Vec axes[3]) const {
    const float d = current ? distance.cur : distance.tgt;
    const float b = current ? blend.cur : blend.tgt;
    float t = slope;
    if (pitchTables && !minPitch.empty()) {
      sint32 lower, upper;
      float f;
      Position(d, lower, upper, f);
      const float pmin = minPitch[size_t(lower)] + (minPitch[size_t(upper)] - minPitch[size_t(lower)]) * f;
      const float pmax = maxPitch[size_t(lower)] + (maxPitch[size_t(upper)] - maxPitch[size_t(lower)]) * f;
      t = std::tan(pmin + b * (pmax - pmin));
    }
    const float o = d / std::sqrt(t * t + 1.0f);
    const Vec look = (current ? coiCur : coiTgt) + subjectOffset;
    const float h = (current ? heading.cur : heading.tgt) + headingOffset;
    eye = {look.x + o * std::cos(h), look.y + o * std::sin(h), look.z + t * o};
    const Vec forward = Unit(look - eye);
    const Vec right = Unit(Cross(forward, Vec{0, 0, 1}));
    const Vec up = Cross(right, forward);
    // The roll first, the look rotation after it.
    for (int i = 0; i < 3; ++i) {
      const Vec e{float(i == 0), float(i == 1), float(i == 2)};
      const Vec r = cameramodel::Rotate(roll, e);
      axes[i] = right * r.x + forward * r.y + up * r.z;
    }
  }
};

// The camera's pose (position and rotated unit axes) against the reference.
::testing::AssertionResult SamePose(const cVector3& position, const cQuaternion& rotation, const GameReference& r,
                                    bool current) {
  Vec eye, axes[3];
  r.Eye(current, eye, axes);
  const float scale = 1.0f + Length(eye);
  if (Length(Of(position) - eye) > 2e-4f * scale)
    return ::testing::AssertionFailure() << "eye (" << position.x << ", " << position.y << ", " << position.z
                                         << ") against (" << eye.x << ", " << eye.y << ", " << eye.z << ")";
  for (int i = 0; i < 3; ++i) {
    cVector3 v(float(i == 0), float(i == 1), float(i == 2));
    rotation.RotateVector(v);
    if (Length(Of(v) - axes[i]) > 1e-3f)
      return ::testing::AssertionFailure() << "axis " << i << " (" << v.x << ", " << v.y << ", " << v.z
                                           << ") against (" << axes[i].x << ", " << axes[i].y << ", " << axes[i].z
                                           << ")";
  }
  return ::testing::AssertionSuccess();
}

// --------------------------------------------------------------- fixture

class CameraModel : public World {
 public:
  void SetUp() override {
    World::SetUp();
    mRoot = new cTransformNode();
    mViewer = new cViewerRefNode();
    mViewer->SetViewCount(1);
    mRoot->AddChild(mViewer.get());
  }
  void TearDown() override {
    mViewer.Clear();
    mRoot.Clear();
    World::TearDown();
  }
  static cJQRefPtr<cKVGameCameraController> NewCamera(const GameReference& r) {
    cJQRefPtr<cKVGameCameraController> camera(new cKVGameCameraController());
    camera->Init();
    camera->SetZoomLevels(r.distances, r.fovs);
    camera->SetZoomIndex(0);
    camera->SetClipTables(r.nears, r.fars);
    std::vector<float> mins, maxs;
    for (float p : r.minPitch) mins.push_back(p / kDeg);
    for (float p : r.maxPitch) maxs.push_back(p / kDeg);
    camera->SetPitchTables(mins, maxs);
    camera->SetUsePitchTables(r.pitchTables);
    camera->SetSlope(r.slope);
    camera->SetOrientations(r.orientations);
    camera->SetOrientationIndex(0);
    return camera;
  }
  // Reads the camera's smoothed values into the reference (after they were
  // compared), so that float rounding cannot make the two drift apart.
  static void Adopt(cKVGameCameraController* c, GameReference& r) {
    const std::pair<const cJQSmoothedFloat*, Value*> values[] = {
        {&c->Heading(), &r.heading},   {&c->Distance(), &r.distance}, {&c->NearClip(), &r.nearClip},
        {&c->FarClip(), &r.farClip},   {&c->FieldOfView(), &r.fov},   {&c->PitchBlend(), &r.blend}};
    for (const auto& v : values) v.second->cur = v.first->GetCurrent(), v.second->tgt = v.first->GetTarget();
    r.coiCur = Of(c->COI().GetCurrent());
    r.coiTgt = Of(c->COI().GetTarget());
  }
  static void Compare(cKVGameCameraController* c, const GameReference& r) {
    EXPECT_EQ(c->GetZoomIndex(), r.zoom);
    EXPECT_EQ(c->IsFreeZoom(), r.freeZoom);
    EXPECT_EQ(c->GetOrientationIndex(), r.orientation);
    EXPECT_EQ(c->IsFreeOrientation(), r.freeOrientation);
    const std::pair<const cJQSmoothedFloat*, const Value*> values[] = {
        {&c->Distance(), &r.distance}, {&c->NearClip(), &r.nearClip}, {&c->FarClip(), &r.farClip},
        {&c->FieldOfView(), &r.fov},   {&c->PitchBlend(), &r.blend}};
    for (const auto& v : values) {
      EXPECT_NEAR(v.first->GetTarget(), v.second->tgt, 1e-4f * (1.0f + std::fabs(v.second->tgt)));
      EXPECT_NEAR(v.first->GetCurrent(), v.second->cur, 1e-4f * (1.0f + std::fabs(v.second->cur)));
    }
    EXPECT_NEAR(std::remainder(c->Heading().GetTarget() - r.heading.tgt, kTwoPi), 0.0f, 1e-4f);
    EXPECT_NEAR(std::remainder(c->Heading().GetCurrent() - r.heading.cur, kTwoPi), 0.0f, 1e-4f);
    EXPECT_GE(c->Heading().GetTarget(), 0.0f);
    EXPECT_LT(c->Heading().GetTarget(), kTwoPi);
    EXPECT_LT(Length(Of(c->COI().GetCurrent()) - r.coiCur), 1e-3f * (1.0f + Length(r.coiCur)));
    EXPECT_LT(Length(Of(c->COI().GetTarget()) - r.coiTgt), 1e-3f * (1.0f + Length(r.coiTgt)));
  }

  cJQRefPtr<cTransformNode> mRoot;
  cJQRefPtr<cViewerRefNode> mViewer;
};

// Random tables: two to five levels farthest first (neighbours equal at
// times), fields of view (a zero among them at times), clips, pitch limits
// below straight down, orientations round the whole turn with one close to
// each end of it.
GameReference RandomTables(std::mt19937& random, bool pitchTables) {
  auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
  auto real = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  GameReference r;
  const sint32 n = pick(2, 5);
  for (sint32 i = 0; i < n; ++i) r.distances.push_back(float(pick(2, 80)));
  std::sort(r.distances.rbegin(), r.distances.rend());
  if (pick(0, 3) == 0) r.distances[1] = r.distances[0];
  for (sint32 i = 0; i < n; ++i) {
    r.fovs.push_back(pick(0, 7) == 0 ? 0.0f : real(10, 70) * kDeg);
    r.nears.push_back(real(0.1f, 2));
    r.fars.push_back(real(50, 500));
    const float lo = real(-10, 60);
    r.minPitch.push_back(lo * kDeg);
    r.maxPitch.push_back(std::min(lo + real(0, 40), 85.0f) * kDeg);
  }
  if (pick(0, 2) == 0) r.fovs.pop_back();  // not one per level: 60 degrees
  const sint32 m = pick(1, 8);
  for (sint32 i = 0; i < m; ++i) r.orientations.push_back(real(0, kTwoPi));
  if (m > 2) r.orientations[0] = 0.0f, r.orientations[1] = kTwoPi - 0.001f;
  std::sort(r.orientations.begin(), r.orientations.end());
  r.pitchTables = pitchTables;
  r.slope = real(0.05f, 3.0f);
  // The values after Init.
  r.heading = {WrapAngle(kPiF / 4), WrapAngle(kPiF / 4), 8, 0.01f};
  r.distance = {0, 0}, r.nearClip = {1, 1}, r.farClip = {100, 100}, r.fov = {kPiF / 6, kPiF / 6};
  r.blend = {0.5f, 0.5f};
  return r;
}

// Seeded sequences through the camera's message entry and its updates: the
// indices, modes and every smoothed value follow the reference after each
// input, and after each frame the viewer's transform is the reference's eye
// looking at the look-at point with the roll applied first. Along the way a
// second camera copies the state (its transform from currents and from
// targets), and views taken over keep the eye.
TEST_F(CameraModel, SeededGameCameraPosesFollowTheReference) {
  int frames = 0, takeOvers = 0;
  for (uint32 seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    auto real = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    GameReference r = RandomTables(random, seed % 3 != 0);
    auto camera = NewCamera(r);
    Adopt(camera.get(), r);
    auto twin = NewCamera(r);
    for (int step = 0; step < 400; ++step) {
      const int what = pick(0, 16);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " input " << what);
      auto query = [&](uint32 id, cAttributeValue* value) { EXPECT_TRUE(camera->HandleQuery(id, 0, value)); };
      switch (what) {
        case 0:
          query(kMsgCameraZoomIn, nullptr);
          if (r.freeZoom)
            r.freeZoom = false;
          else
            r.SetZoom(r.zoom + 1);
          break;
        case 1:
          query(kMsgCameraZoomOut, nullptr);
          r.SetZoom(r.zoom - 1);
          break;
        case 2: {
          const bool left = pick(0, 1) == 1;
          query(left ? kMsgCameraRotateLeft : kMsgCameraRotateRight, nullptr);
          r.SetOrientation(r.orientation + (left ? 1 : -1));
          break;
        }
        case 3: {
          const Vec to{real(-50, 50), real(-50, 50), pick(0, 2) == 0 ? real(-2, 2) : 0.0f};
          cAttributeValueF3 value(to.x, to.y, to.z);
          const bool now = pick(0, 1) == 1;
          query(now ? kMsgCameraMoveToImmediateAndStopMotion : kMsgCameraMoveTo, &value);
          r.coiTgt = to;
          if (now || !r.coiSet) r.coiCur = to;
          if (now) r.SnapAll();
          r.coiSet = true;
          break;
        }
        case 4: {
          // A roll about the view axis or any unit rotation; the identity at times.
          float q[4] = {0, 0, 0, 1};
          if (pick(0, 2) != 0) {
            const Vec axis = pick(0, 1) ? Vec{0, 1, 0} : Unit(Vec{real(-1, 1), real(-1, 1), real(-1, 1) + 0.01f});
            const float a = real(-kPiF, kPiF);
            q[0] = axis.x * std::sin(a / 2), q[1] = axis.y * std::sin(a / 2), q[2] = axis.z * std::sin(a / 2);
            q[3] = std::cos(a / 2);
          }
          cAttributeValueF4 value(q[0], q[1], q[2], q[3]);
          query(kMsgCameraOrientRelative, &value);
          std::copy(q, q + 4, r.roll);
          break;
        }
        case 5: {
          const float v = pick(0, 4) == 0 ? 0.0f : real(-7, 7);
          cAttributeValueF1 value(v);
          if (pick(0, 1)) {
            query(kMsgCameraStartHeadingRelative, &value);
            r.heading.tgt = WrapAngle(r.heading.tgt + r.headingOffset);
            r.heading.cur += r.headingOffset;
          } else {
            query(kMsgCameraContHeadingRelative, &value);
          }
          r.headingOffset = v;
          break;
        }
        case 6: {
          r.subjectOffset = pick(0, 2) == 0 ? Vec{} : Vec{real(-3, 3), real(-3, 3), real(-1, 3)};
          camera->SetSubjectOffset(To(r.subjectOffset));
          break;
        }
        case 7: {
          // Drags of every size, zero-length ones and the clamp exactly.
          const sint32 kinds[][2] = {{0, 0}, {1000, 0}, {-1000, 7}, {5, 5}, {-9, 9}, {0, 200}, {0, -200}};
          sint32 dx, dy;
          if (pick(0, 1)) {
            dx = kinds[pick(0, 6)][0], dy = kinds[pick(0, 6)][1];
          } else {
            dx = pick(-3000, 3000), dy = pick(-300, 300);
          }
          cJQGestureValue value(dx, dy);
          query(kMsgCameraContinueRotMovement, &value);
          r.Rotate(dx, dy);
          break;
        }
        case 8: {
          const sint32 y = pick(0, 2) == 0 ? r.dragY : r.dragY + pick(-60, 60);
          cJQGestureValue value(0, y);
          if (pick(0, 3) == 0) {
            query(kMsgCameraStartZoomMovement, &value);
            r.dragY = y;
          } else {
            query(kMsgCameraContinueZoomMovement, &value);
            r.Zoom(y);
          }
          break;
        }
        case 9: {
          // The state copied into a second camera: its transform from the
          // currents and from the targets is the reference's.
          twin->CopyStateFrom(static_cast<cIKVCameraController*>(camera.get()));
          twin->SetSubjectOffset(To(r.subjectOffset));
          for (bool current : {true, false}) {
            cVector3 position;
            cQuaternion rotation;
            twin->ComputeTransform(position, rotation, current ? r.distance.cur : r.distance.tgt, current);
            EXPECT_TRUE(SamePose(position, rotation, r, current)) << (current ? "currents" : "targets");
          }
          break;
        }
        default: {
          const uint32 times[] = {0, 1, 16, 33, 50, 100, 100, 2000};
          const uint32 ms = times[pick(0, 7)];
          camera->Update(ms, mViewer.get());
          r.Frame(ms);
          ++frames;
          cRigidTransform local;
          mViewer->GetLocalTransform(local);
          EXPECT_TRUE(SamePose(local.mvTranslation, local.mqRotation, r, true));
          cVector3 position;
          cQuaternion rotation;
          camera->GetPosition(position);
          EXPECT_LT(Length(Of(position) - Of(local.mvTranslation)), 1e-5f * (1.0f + Length(Of(position))));
          const cViewerView& view = mViewer->GetView(0);
          if (r.fovTarget == 0.0f) {
            EXPECT_EQ(view.projectionType, kViewProjectionOrthographic);
            EXPECT_NEAR(view.orthoTop, r.distance.cur * 0.2f, 1e-4f * (1.0f + r.distance.cur));
          } else {
            EXPECT_EQ(view.projectionType, kViewProjectionPerspective);
            EXPECT_NEAR(view.fov, r.fov.cur, 1e-5f);
          }
          EXPECT_NEAR(view.nearClip, r.nearClip.cur, 1e-4f);
          EXPECT_NEAR(view.farClip, r.farClip.cur, 1e-3f);
          // A view without roll taken over by a second camera keeps the eye
          // (within the pitch limits the take-over reads).
          const bool rolled = r.roll[3] < 0.99999f;
          float pitch = std::atan(r.slope);
          if (r.pitchTables) {
            sint32 lower, upper;
            float f;
            r.Position(r.distance.cur, lower, upper, f);
            const float pmin = r.minPitch[size_t(lower)] + (r.minPitch[size_t(upper)] - r.minPitch[size_t(lower)]) * f;
            const float pmax = r.maxPitch[size_t(lower)] + (r.maxPitch[size_t(upper)] - r.maxPitch[size_t(lower)]) * f;
            pitch = pmin + r.blend.cur * (pmax - pmin);
          }
          const bool inLastLimits = !r.pitchTables || (pitch >= r.minPitch.back() && pitch <= r.maxPitch.back());
          const bool inRange = r.distance.cur >= r.distances.back() && r.distance.cur <= r.distances.front();
          if (!rolled && inLastLimits && inRange && pitch > 0.05f && r.coiCur.z == 0.0f && r.subjectOffset.z == 0.0f &&
              pick(0, 3) == 0) {
            ++takeOvers;
            auto other = NewCamera(r);
            other->SetSubjectOffset(To(r.subjectOffset));
            other->TakeOverView(mViewer.get());
            other->ComputeTransform(position, rotation, other->GetCurrentDistance(), true);
            EXPECT_LT(Length(Of(position) - Of(local.mvTranslation)), 2e-3f * (1.0f + Length(Of(position))))
                << "taken over: (" << position.x << ", " << position.y << ", " << position.z << ")";
          }
          break;
        }
      }
      Compare(camera.get(), r);
      if (HasFailure()) return;
      Adopt(camera.get(), r);
    }
  }
  EXPECT_GT(frames, 1000);
  EXPECT_GT(takeOvers, 20);
}

// A camera that has never had a centre of interest copies a gliding one:
// the copy shows what the source shows now, the glide still ahead of it.
TEST_F(CameraModel, ACopyIntoAFreshCameraKeepsTheSourcesGlide) {
  GameReference r;
  r.distances = {56, 40, 20};
  r.orientations = {0.5f, 2.0f};
  auto source = NewCamera(r);
  cAttributeValueF3 first(1, 2, 0), second(20, -5, 0);
  ASSERT_TRUE(source->HandleQuery(kMsgCameraMoveTo, 0, &first));
  ASSERT_TRUE(source->HandleQuery(kMsgCameraMoveTo, 0, &second));
  ASSERT_TRUE(source->HandleQuery(kMsgCameraZoomInMax, 0, nullptr));
  source->Update(16, nullptr);
  const cVector3 current = source->COI().GetCurrent(), target = source->COI().GetTarget();
  ASSERT_GT(Length(Of(target) - Of(current)), 1.0f);

  auto copy = NewCamera(r);
  copy->CopyStateFrom(static_cast<cIKVCameraController*>(source.get()));
  EXPECT_LT(Length(Of(copy->COI().GetCurrent()) - Of(current)), 1e-6f);
  EXPECT_LT(Length(Of(copy->COI().GetTarget()) - Of(target)), 1e-6f);
  const std::pair<const cJQSmoothedFloat*, const cJQSmoothedFloat*> values[] = {
      {&copy->Heading(), &source->Heading()},     {&copy->Distance(), &source->Distance()},
      {&copy->NearClip(), &source->NearClip()},   {&copy->FarClip(), &source->FarClip()},
      {&copy->FieldOfView(), &source->FieldOfView()}, {&copy->PitchBlend(), &source->PitchBlend()}};
  for (const auto& v : values) {
    EXPECT_EQ(v.first->GetCurrent(), v.second->GetCurrent());
    EXPECT_EQ(v.first->GetTarget(), v.second->GetTarget());
  }
}

// Without pitch tables the camera looks down at the angle whose tangent is
// the slope; a second camera taking the view over lands on the same eye,
// distance and centre of interest, at each level and slope.
TEST_F(CameraModel, ATakenOverViewKeepsTheEyeWithTheSlope) {
  const struct {
    float slope;
    sint32 level;
  } cases[] = {{0.6f, 1}, {0.6f, 4}, {0.2f, 0}, {1.5f, 2}, {3.0f, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "slope " << c.slope << " level " << c.level);
    GameReference r;
    r.distances = {56, 40, 20, 15, 10};
    r.orientations = {0.5f, 2.0f, 4.0f};
    r.pitchTables = false;
    r.slope = c.slope;
    auto camera = NewCamera(r);
    cAttributeValueF3 to(3, -4, 0);
    ASSERT_TRUE(camera->HandleQuery(kMsgCameraMoveToImmediateAndStopMotion, 0, &to));
    camera->SetZoomIndex(c.level);
    camera->Update(0, nullptr);
    camera->SnapAll();
    camera->Update(0, mViewer.get());
    cRigidTransform seen;
    mViewer->GetLocalTransform(seen);

    auto other = NewCamera(r);
    other->TakeOverView(mViewer.get());
    EXPECT_NEAR(other->GetCurrentDistance(), r.distances[size_t(c.level)], 1e-3f);
    cVector3 coi;
    other->GetCurrentCOI(coi);
    EXPECT_LT(Length(Of(coi) - Vec{3, -4, 0}), 1e-3f);
    cVector3 position;
    cQuaternion rotation;
    other->ComputeTransform(position, rotation, other->GetCurrentDistance(), true);
    EXPECT_LT(Length(Of(position) - Of(seen.mvTranslation)), 1e-3f);
  }
}

// Seeded switches, removals, additions, locks and frames through the
// manager, against a model of its list and current index: the manager
// passes on exactly the "ViewerUpdated" notices of its current camera
// (a game camera sends none while the manager is locked or without a view),
// camera key actions sent to the message server reach the current game
// camera only, and post-processing is on exactly while the animated camera
// is current.
TEST_F(CameraModel, SeededManagerUseSendsOnlyTheCurrentCamerasNotices) {
  enum Kind { kGame, kMouse, kAnimated };
  int notices = 0, keys = 0;
  for (uint32 seed : {4u, 29u, 808u, 5150u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    auto manager = NewManager();
    ASSERT_TRUE(manager);
    manager->SetViewer(mViewer.get());
    cJQRefPtr<ViewerUpdatedCounter> counter(new ViewerUpdatedCounter());
    manager->Connect(kMsgViewerUpdated, counter.get(), kMsgViewerUpdated);
    struct Entry {
      cJQRefPtr<cIKVCameraController> camera;
      Kind kind;
      sint32 zoom = 0;
    };
    std::vector<Entry> model;
    sint32 current = -1, locks = 0, expected = 0, postProcessing = PostProcessing();
    GameReference tables;
    tables.distances = {56, 40, 20, 15, 10};
    tables.orientations = {0.1f, 1.0f, 3.0f};
    auto add = [&]() {
      Entry e;
      e.kind = Kind(pick(0, 2));
      if (e.kind == kGame)
        e.camera = cJQRefPtr<cIKVCameraController>(NewCamera(tables).get());
      else if (e.kind == kMouse)
        e.camera = cJQRefPtr<cIKVCameraController>(static_cast<cIKVCameraController*>(KVNewMouseCameraController()));
      else
        e.camera = cJQRefPtr<cIKVCameraController>(static_cast<cIKVCameraController*>(KVNewAnimatedCameraController()));
      if (e.kind != kGame) e.camera->Init();
      manager->AddCamera(e.camera.get());
      model.push_back(e);
    };
    auto select = [&](sint32 index) {
      if (index == current || model.empty() || index < -1 || index >= sint32(model.size())) return;
      if (current >= 0 && model[size_t(current)].kind == kAnimated) postProcessing = 0;
      current = index;
      if (current >= 0 && model[size_t(current)].kind == kAnimated) postProcessing = 1;
    };
    // A camera's own frame: whether it sends the notice.
    auto sends = [&](const Entry& e, bool withViewer) {
      return e.kind != kGame || (locks == 0 && withViewer);
    };
    for (int i = 0; i < 3; ++i) add();
    for (int step = 0; step < 600; ++step) {
      const int what = pick(0, 11);
      SCOPED_TRACE(testing::Message() << "step " << step << " input " << what);
      switch (what) {
        case 0:
          if (model.size() < 6) add();
          break;
        case 1: {
          if (model.empty()) break;
          const sint32 index = pick(0, sint32(model.size()) - 1);
          const bool wasCurrent = index == current;
          if (wasCurrent) select(-1);
          manager->RemoveCamera(index);
          model[size_t(index)].camera->Shutdown();
          model.erase(model.begin() + index);
          if (index < current) --current;
          if (wasCurrent && !model.empty()) select(0);
          break;
        }
        case 2: {
          const sint32 index = pick(-1, sint32(model.size()));
          manager->SetCurrentCamera(index);
          select(index);
          break;
        }
        case 3:
          manager->NextCamera();
          if (!model.empty()) select(current >= sint32(model.size()) - 1 ? 0 : current + 1);
          break;
        case 4:
          manager->PreviousCamera();
          if (!model.empty()) select(current > 0 ? current - 1 : sint32(model.size()) - 1);
          break;
        case 5:
          if (pick(0, 2) == 0) {
            manager->Lock();
            ++locks;
          } else {
            manager->Unlock();
            if (locks) --locks;
          }
          break;
        case 6: {
          // A key action on the object-message server: the current game
          // camera zooms, no other camera hears it.
          const bool in = pick(0, 1) == 1;
          cJQRefPtr<cJQMessage> message(JQNewMessage());
          message->SetType(in ? nKVCameraKey::kZoomIn : nKVCameraKey::kZoomOut);
          mServer->Send(message.get());
          ++keys;
          if (current >= 0 && model[size_t(current)].kind == kGame) {
            sint32& zoom = model[size_t(current)].zoom;
            zoom = std::clamp(zoom + (in ? 1 : -1), 0, 4);
          }
          break;
        }
        case 7:
        case 8: {
          // Any camera's own frame: passed on only from the current one.
          if (model.empty()) break;
          const sint32 index = pick(0, sint32(model.size()) - 1);
          const bool withViewer = pick(0, 1) == 1;
          model[size_t(index)].camera->Update(16, withViewer ? mViewer.get() : nullptr);
          if (index == current && sends(model[size_t(index)], withViewer)) ++expected;
          break;
        }
        default:
          manager->Update(uint32(pick(0, 200)));
          if (current >= 0 && locks == 0 && sends(model[size_t(current)], true)) ++expected;
          break;
      }
      ASSERT_EQ(manager->GetCameraCount(), sint32(model.size()));
      ASSERT_EQ(manager->GetCurrentIndex(), current);
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(manager->GetCamera(sint32(i)), model[i].camera.get());
        if (model[i].kind == kGame) {
          EXPECT_EQ(static_cast<cKVGameCameraController*>(model[i].camera.get())->GetZoomIndex(), model[i].zoom) << i;
        }
      }
      EXPECT_EQ(counter->count, expected);
      EXPECT_EQ(PostProcessing(), postProcessing);
      if (HasFailure()) break;
    }
    notices += counter->count;
    manager->Shutdown();
    for (Entry& e : model) e.camera->Shutdown();
    if (HasFailure()) return;
  }
  EXPECT_GT(notices, 200);
  EXPECT_GT(keys, 100);
}

// With a headless graphics device (a 64 x 48 back buffer) for the viewer's
// projections.
class CameraModelOnDevice : public CameraModel {
 public:
  void SetUp() override {
    CameraModel::SetUp();
    ASSERT_NO_FATAL_FAILURE(mDevice.Start(64, 48));
  }
  void TearDown() override {
    mDevice.Stop();
    CameraModel::TearDown();
  }
  cameratest::HeadlessDevice mDevice;
};

// Seeded pan-key presses and releases (with counts) sent to the message
// server while the camera is current, frames through the manager: the pan
// rate glides (20 steps, minimum change 0.05), each frame that starts with a
// rate turns it into a screen offset whose ground motion, in the camera's
// frame and turned by the heading, is the velocity, and the COI target
// leads the COI by seven velocities. Releasing the keys ends the motion.
TEST_F(CameraModelOnDevice, SeededPanKeysMoveTheCentreOfInterestByTheReference) {
  int moved = 0;
  for (uint32 seed : {6u, 61u, 616u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    GameReference r;
    r.distances = {56, 40, 20, 15, 10};
    r.fovs = {0.6f, 0.55f, 0.5f, 0.45f, 0.4f};
    r.orientations = {0.2f, 1.8f, 3.5f, 5.9f};
    r.pitchTables = false;
    auto camera = NewCamera(r);
    cKVCameraDefinition definition;
    const float speed = 4.0f;
    definition.mParameters[HashStringCRC32("keyboardtranslationspeed", true)] = speed;
    camera->Configure(definition);
    auto manager = NewManager();
    manager->AddCamera(static_cast<cIKVCameraController*>(camera.get()));
    manager->SetCurrentCamera(0);
    manager->SetViewer(mViewer.get());
    manager->Update(0);
    camera->SnapAll();
    manager->Update(0);
    // The framing of the viewer's (empty) scene: the middle level.
    r.zoom = camera->GetZoomIndex();
    r.orientation = camera->GetOrientationIndex();
    r.coiSet = true;
    Adopt(camera.get(), r);
    Vec rateCur, rateTgt;
    for (int step = 0; step < 300; ++step) {
      const int what = pick(0, 5);
      SCOPED_TRACE(testing::Message() << "step " << step << " input " << what);
      if (what <= 1) {
        static const uint32 kKeys[] = {nKVCameraKey::kPanRightStart, nKVCameraKey::kPanLeftStart,
                                       nKVCameraKey::kPanRightStop,  nKVCameraKey::kPanLeftStop,
                                       nKVCameraKey::kPanForwardStart, nKVCameraKey::kPanBackStart,
                                       nKVCameraKey::kPanForwardStop,  nKVCameraKey::kPanBackStop};
        const uint32 key = kKeys[pick(0, 7)];
        const uint32 n = uint32(pick(0, 3));
        cJQRefPtr<cJQMessage> message(JQNewMessage());
        message->SetType(key);
        message->SetData0(n);
        mServer->Send(message.get());
        const float v = float(n) * speed;
        if (key == nKVCameraKey::kPanRightStart) rateTgt.x = v;
        if (key == nKVCameraKey::kPanLeftStart) rateTgt.x = -v;
        if (key == nKVCameraKey::kPanRightStop || key == nKVCameraKey::kPanLeftStop) rateTgt.x = 0;
        if (key == nKVCameraKey::kPanForwardStart) rateTgt.y = v;
        if (key == nKVCameraKey::kPanBackStart) rateTgt.y = -v;
        if (key == nKVCameraKey::kPanForwardStop || key == nKVCameraKey::kPanBackStop) rateTgt.y = 0;
      } else {
        const uint32 ms = uint32(std::array<int, 5>{0, 16, 33, 100, 100}[size_t(pick(0, 4))]);
        // The rate's glide.
        const Vec before = rateCur, gap = rateTgt - rateCur;
        const float f = float(ms) * 0.02f / 20.0f;
        const Vec stepped = gap * f;
        if (Dot(stepped, stepped) < 0.05f * 0.05f)
          rateCur = Dot(gap, gap) <= 0.05f * 0.05f ? rateTgt : rateCur + gap * (0.05f / Length(gap));
        else
          rateCur = Dot(stepped, stepped) <= Dot(gap, gap) ? rateCur + stepped : rateTgt;
        // The velocity from the view of the last frame.
        Vec velocity = Of(camera->GetVelocity());
        if (before.x != 0 || before.y != 0 || before.z != 0) {
          const cVector3 screen = mViewer->WorldToScreen(To(r.coiCur), 0);
          const Vec w1 = Of(mViewer->ScreenToWorld(screen, 0));
          const Vec w2 = Of(mViewer->ScreenToWorld(cVector3(screen.x + rateCur.x, screen.y + rateCur.y, screen.z), 0));
          cRigidTransform local;
          mViewer->GetLocalTransform(local);
          const float inverse[4] = {-local.mqRotation.x, -local.mqRotation.y, -local.mqRotation.z, local.mqRotation.w};
          const Vec d = cameramodel::Rotate(inverse, w2 - w1);
          const float h = r.heading.cur + r.headingOffset;
          velocity = {-(d.z * std::cos(h) + d.x * std::sin(h)), d.x * std::cos(h) - d.z * std::sin(h), 0};
          if (Length(velocity) > 0.001f) ++moved;
        }
        if (Length(velocity) > 0.001f) r.coiTgt = r.coiCur + velocity * 7.0f;
        manager->Update(ms);
        r.Frame(ms);
        EXPECT_LT(Length(Of(camera->GetVelocity()) - velocity), 1e-3f * (1.0f + Length(velocity)));
        cRigidTransform local;
        mViewer->GetLocalTransform(local);
        EXPECT_TRUE(SamePose(local.mvTranslation, local.mqRotation, r, true));
      }
      EXPECT_LT(Length(Of(camera->KeyTranslation().GetTarget()) - rateTgt), 1e-6f);
      EXPECT_LT(Length(Of(camera->KeyTranslation().GetCurrent()) - rateCur), 1e-5f);
      Compare(camera.get(), r);
      if (HasFailure()) break;
      Adopt(camera.get(), r);
      rateCur = Of(camera->KeyTranslation().GetCurrent());
    }
    manager->Shutdown();
    camera->Shutdown();
    if (HasFailure()) return;
  }
  EXPECT_GT(moved, 50);
}

}  // namespace cameramodel
