// The hair dynamics controller stepped side by side with a model of the same
// simulation worked in doubles: the spring-damper of the bone's offset under
// the inertial force of its parent's motion, its clamps and soft limit, and
// the rest pose written on the first step. Each controller's parent world
// transform is read from the scene (float) and handed to its model, so the
// two see the same input and keep their own state; after every step the
// offset, its velocity, the soft-limited output and the driver's value are
// compared within float tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/HairDynamicsController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"
#include "math/GradientNoise.h"

namespace animtest {
namespace hairmodel {

constexpr const char* kLookBoneName = "look_3672_v4cw";  // hashes to kHairReferenceNodeHash

struct D3 {
  double x = 0, y = 0, z = 0;
  D3() = default;
  D3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  explicit D3(const cVector3& v) : x(v.x), y(v.y), z(v.z) {}
  double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  D3 operator+(const D3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3 operator-(const D3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3 operator-() const { return {-x, -y, -z}; }
  D3 operator*(double s) const { return {x * s, y * s, z * s}; }
};
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(const D3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

struct DQ {
  double x = 0, y = 0, z = 0, w = 1;
  DQ() = default;
  DQ(double ax, double ay, double az, double aw) : x(ax), y(ay), z(az), w(aw) {}
  explicit DQ(const cQuaternion& q) : x(q.x), y(q.y), z(q.z), w(q.w) {}
};
// Hamilton product: rotating by a * b rotates by b, then by a.
DQ Mul(const DQ& a, const DQ& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
DQ Conj(const DQ& q) { return {-q.x, -q.y, -q.z, q.w}; }
DQ Unit(const DQ& q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
D3 Rotate(const DQ& q, const D3& v) {
  const DQ r = Mul(Mul(q, DQ(v.x, v.y, v.z, 0)), Conj(q));
  return {r.x, r.y, r.z};
}
D3 RotateBack(const DQ& q, const D3& v) { return Rotate(Conj(q), v); }

struct sChannelSettings {
  sint32 kind = 0;
  double mass = 1;
  D3 lower{-0.5, -0.5, -0.5}, upper{0.5, 0.5, 0.5};
  D3 massPoint{0, -0.3, 0};
  D3 restT{0, -0.1, 0.1};
  DQ restQ;
  bool wind = false;
};

// The simulation of one hair bone, from the description of its steps.
class cHairModel {
 public:
  explicit cHairModel(const sChannelSettings& s) : m(s) {}

  // One step at `now` with the parent's world transform; false when the step
  // is skipped (less than 1 ms after the last).
  bool Step(sint32 now, const D3& parentT, const DQ& parentQ, bool enabled) {
    const double elapsed = double(now) - double(last);
    if (!never && elapsed < 1) return false;
    if (never && enabled) {
      prevT = parentT, prevQ = parentQ;
      never = false;
      last = now;
      outT = m.restT, outQ = m.restQ;
      return true;
    }
    never = false;
    const double dt = 0.001 * elapsed, k = 1 / dt;
    // The parent's motion since the last step, in its previous frame.
    const D3 dT = RotateBack(prevQ, parentT - prevT);
    DQ dQ = Unit(Mul(Conj(prevQ), parentQ));
    if (dQ.w < 0) dQ = DQ(-dQ.x, -dQ.y, -dQ.z, -dQ.w);  // the short way round
    const D3 v = dT * k;
    // The turn as the normalised axis times 2 acos(w) per second; worked in
    // doubles the arc cosine keeps the digits of small turns.
    D3 omega;
    const D3 axis(dQ.x, dQ.y, dQ.z);
    const double s = Length(axis);
    if (dQ.w > -1 && dQ.w < 1 && s > 0) omega = axis * (1 / s) * (2 * std::acos(dQ.w) * k);
    const D3 a = (v - prevV) * k;
    D3 alpha = (omega - prevW) * k;
    prevV = v, prevW = omega, prevT = parentT, prevQ = parentQ;

    const D3 r = m.restT + Rotate(m.restQ, m.massPoint);
    const D3 force = -RotateBack(m.restQ, a + Cross(alpha, r) + Cross(omega, Cross(omega, r)) * 1.5);
    const D3 d = r - m.restT, t = m.restT;
    if (d.y * t.y + d.z * t.z > -0.0001) alpha.x = -alpha.x;
    if (d.x * t.x + d.z * t.z > -0.0001) alpha.y = -alpha.y;
    if (d.x * t.x + d.y * t.y > -0.0001) alpha.z = -alpha.z;
    alpha = RotateBack(m.restQ, alpha);
    const double spring = m.kind == 1 ? 35 : 25, damping = m.kind == 1 ? 10 : 5;
    const D3 springForce = (offset * -spring + velocity * -damping) * (1 / m.mass);
    // Wind: each axis' noise runs through its cycles at its own period.
    D3 wind;
    if (noise) {
      const double period[3] = {4000, 5000, 3500}, amplitude[3] = {8, 7, 1.5}, bias[3] = {1.4, 1.25, 0};
      for (int i = 0; i < 3; ++i) {
        windPhase[i] += elapsed / period[i];
        while (windPhase[i] >= 1) {
          windPhase[i] -= 1;
          ++windCounter[i];
        }
        wind[i] = noise->Fractal1Lattice(windCounter[i], float(windPhase[i]), float(amplitude[i]), 0.5f, 5) - bias[i];
      }
      wind = RotateBack(m.restQ, RotateBack(parentQ, wind));
    }
    D3 drive = m.kind == 1 ? force + wind + springForce
                           : springForce + Cross(m.massPoint, force) * 8 + alpha + Cross(m.massPoint, wind) * 8;
    Integrate(dt, drive);
    if (!enabled) offset = velocity = out = D3();
    if (m.kind == 1) {
      outT = m.restT + out;
    } else {
      const double cx = std::cos(out.x / 2), sx = std::sin(out.x / 2), cy = std::cos(out.y / 2),
                   sy = std::sin(out.y / 2), cz = std::cos(out.z / 2), sz = std::sin(out.z / 2);
      const DQ angles(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                      cx * cy * cz + sx * sy * sz);
      outQ = Unit(Mul(m.restQ, angles));  // the rest rotation after the offset's
    }
    last = now;
    return true;
  }

  void Integrate(double dt, const D3& acceleration) {
    const double accLimit = m.kind == 0 ? 22.5 : m.kind == 1 ? 5.5 : 11.25;
    const double velLimit = m.kind == 0 ? 3.375 : m.kind == 1 ? 0.825 : 1.6875;
    for (int i = 0; i < 3; ++i) {
      const double acc = std::clamp(acceleration[i], -accLimit, accLimit);
      double& vel = velocity[i];
      vel = std::clamp(vel + acc * dt, -velLimit, velLimit);
      if (std::fabs(vel) < 0.0001) vel = 0;
      double& o = offset[i];
      o += vel * dt;
      if (o > 1.4 * m.upper[i])
        o = 1.4 * m.upper[i];
      else if (o < 1.4 * m.lower[i])
        o = 1.4 * m.lower[i];
      if (std::fabs(o) < 0.0001) o = 0;
      const double h = m.upper[i], l = m.lower[i];
      const double halfPi = 1.5707963267948966;
      if (o > 0.75 * h) {
        out[i] = h == 0 ? 0 : 0.75 * h + std::sin(halfPi * (o - 0.75 * h) / (0.65 * h)) * 0.25 * h;
        vel = std::min(vel, 0.15 * velLimit);
      } else if (o < 0.75 * l) {
        out[i] = l == 0 ? 0 : 0.75 * l + std::sin(halfPi * (o - 0.75 * l) / (0.65 * l)) * 0.25 * l;
        vel = std::max(vel, -0.15 * velLimit);
      } else {
        out[i] = o;
      }
    }
  }

  sChannelSettings m;
  cIGradientNoise* noise = nullptr;  // with wind
  sint32 windCounter[3] = {319, 638, 957};
  double windPhase[3] = {0.2167, 0.4334, 0.6501};
  bool never = true;
  sint32 last = kTimeMin;
  D3 prevT, prevV, prevW;
  DQ prevQ;
  D3 offset, velocity, out;
  D3 outT;
  DQ outQ;
};

cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent, const cVector3& t = {},
                               const cQuaternion& q = cQuaternion::Identity()) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  node->SetName(name);
  node->SetTranslationRotation(t, q);
  if (parent) parent->AddChild(node.get());
  return node;
}

cVector3 F3(const D3& v) { return cVector3(float(v.x), float(v.y), float(v.z)); }
cQuaternion FQ(const DQ& q) { return cQuaternion(float(q.x), float(q.y), float(q.z), float(q.w)); }

// One controller with its channel, driver and model.
struct sLock {
  cJQRefPtr<cSharedChannelFunctionHair> channel;
  cJQRefPtr<cIBoneController> controller;
  cJQRefPtr<cIChannelDriver> driver;
  cJQRefPtr<cTransformNode> bone;
  cHairModel model{sChannelSettings{}};
  cHairDynamicsController* Hair() const { return static_cast<cHairDynamicsController*>(controller.get()); }
};

class HairModelTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    character = Bone("character", nullptr);
    neck = Bone("neck", character.get(), {0, 0, 1.5f});
    head = Bone("head", neck.get(), {0, 0, 0.1f});
    look = Bone(kLookBoneName, head.get(), {0, 0.1f, 0});
    queue = NewQueue();
    ASSERT_TRUE(character->AddExtension(static_cast<cINodeExtension*>(queue.get())));
    manager = NewManager();
    clock = new cAnimClock();
    manager->SetClock(clock.get());
    manager->AddQueue(queue.get());
  }
  void TearDown() override {
    for (sLock& l : locks)
      if (l.controller) l.controller->Unbind();
    locks.clear();
    queue->Clear(true);
    manager->Detach();
    character->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
    queue.Clear();
    manager.Clear();
    clock.Clear();
    AnimFrameworkTest::TearDown();
  }
  static cISharedChannelFunction* Function(cISharedChannel* channel) {
    return reinterpret_cast<cISharedChannelFunction*>(static_cast<cIJQPersistObject*>(channel));
  }
  static cJQRefPtr<cSharedChannelFunctionHair> Channel(const char* bone, const sChannelSettings& s) {
    auto c = New<cSharedChannelFunctionHair>();
    c->SetName(bone);
    c->SetHairKind(s.kind);
    c->SetMass(float(s.mass));
    c->SetLowerLimit(F3(s.lower));
    c->SetUpperLimit(F3(s.upper));
    c->SetMassPointOffset(F3(s.massPoint));
    c->SetRestTransform(cRigidTransform(F3(s.restT), FQ(s.restQ)));
    c->SetWind(s.wind);
    return c;
  }
  // A hair bone under `parent` with its controller bound and a driver of the
  // kind's class attached; the model gets the settings as the channel holds
  // them (rounded to float).
  sLock& AddLock(const char* name, cCompositionTreeNode* parent, const sChannelSettings& settings) {
    locks.emplace_back();
    sLock& l = locks.back();
    l.bone = Bone(name, parent, F3(settings.restT), FQ(settings.restQ));
    l.channel = Channel(name, settings);
    sChannelSettings rounded = settings;
    rounded.mass = l.channel->GetMass();
    rounded.lower = D3(*l.channel->GetLowerLimit());
    rounded.upper = D3(*l.channel->GetUpperLimit());
    rounded.massPoint = D3(*l.channel->GetMassPointOffset());
    rounded.restT = D3(l.channel->GetRestTransform()->mvTranslation);
    rounded.restQ = DQ(l.channel->GetRestTransform()->mqRotation);
    l.model = cHairModel(rounded);
    if (settings.wind) l.model.noise = AnimSystem()->GetNoise();
    queue->ClearBoneMap();
    queue->RebuildBoneMap(false);
    l.controller.Attach(
        static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController)));
    EXPECT_TRUE(l.controller && l.controller->Bind(queue.get(), Function(l.channel.get())));
    AttachDriver(l);
    return l;
  }
  static void AttachDriver(sLock& l) {
    const bool rotation = l.channel->GetHairKind() != 1;
    l.driver.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(
        rotation ? kClsidRotationChannelDriver : kClsidTranslationChannelDriver, kIIDChannelDriver)));
    AsChannelDriver(l.driver.get())->SetKind(cChannelDriver::kKindBoneController);
    AsChannelDriver(l.driver.get())->SetBoneController(l.controller.get());
  }
  // Steps the controller and its model at `now`, from the bone's parent as
  // the scene has it, then compares them. With `apply` the driver's value is
  // put on the bone, so that a lock below it feels its swing.
  void StepAndCompare(sLock& l, sint32 now, bool enabled, bool apply, const std::string& where) {
    cRigidTransform parent;
    l.bone->GetParent()->GetWorldTransform(parent);
    // Each step is compared from the same offset and velocity (the model
    // takes the controller's after the comparison): float rounding of the
    // parent's motion over a millisecond step moves the velocity by up to
    // about 1e-4, which a long step after it would carry into the offset
    // times its seconds, and through the damping times their square. (Past
    // a few seconds every clamp holds, and the two agree again.)
    const double seconds = l.model.never ? 0.0 : 0.001 * (double(now) - double(l.model.last));
    const double tol = 2e-4 * (1 + std::min(seconds, 10.0));
    l.controller->Update(now);
    l.model.Step(now, D3(parent.mvTranslation), DQ(parent.mqRotation), enabled);
    SCOPED_TRACE(where);
    const cHairDynamicsController* c = l.Hair();
    for (int i = 0; i < 3; ++i) {
      ASSERT_NEAR(c->GetOffset()[i], l.model.offset[i], tol) << "offset axis " << i;
      ASSERT_NEAR(c->GetOffsetVelocity()[i], l.model.velocity[i], 2e-3) << "velocity axis " << i;
      ASSERT_NEAR(c->GetOutput()[i], l.model.out[i], tol) << "output axis " << i;
    }
    l.model.offset = D3(c->GetOffset());
    l.model.velocity = D3(c->GetOffsetVelocity());
    if (l.model.never) return;
    if (l.channel->GetHairKind() == 1) {
      const cVector3 t = l.driver->AsTranslationDriver()->GetStoredTranslation();
      for (int i = 0; i < 3; ++i) ASSERT_NEAR(t[i], l.model.outT[i], tol) << "translation axis " << i;
      if (apply) l.bone->SetTranslationRotation(t, l.channel->GetRestTransform()->mqRotation);
    } else {
      const cQuaternion q = l.driver->AsRotationDriver()->GetStoredRotation();
      const DQ& w = l.model.outQ;
      const double dot = q.x * w.x + q.y * w.y + q.z * w.z + q.w * w.w;
      ASSERT_NEAR(std::fabs(dot), 1.0, 1e-6) << "rotation";
      if (apply) l.bone->SetTranslationRotation(l.channel->GetRestTransform()->mvTranslation, q);
    }
  }

  cJQRefPtr<cTransformNode> character, neck, head, look;
  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<cAnimClock> clock;
  std::vector<sLock> locks;
};

// The head's pose at a time: a seeded smooth sway (sums of sines) of its
// place and a turn about a tilted axis, so that every term of the inertial
// force is in play.
struct sSway {
  double amp[3], freq[3], phase[3];
  double turnAmp, turnFreq;
  D3 axis;
  static sSway Seeded(std::mt19937& rng, double size, double turn) {
    std::uniform_real_distribution<double> u(0, 1);
    sSway s;
    for (int i = 0; i < 3; ++i) {
      s.amp[i] = size * u(rng);
      s.freq[i] = 0.3 + 2 * u(rng);
      s.phase[i] = 6.28 * u(rng);
    }
    s.turnAmp = turn * u(rng);
    s.turnFreq = 0.2 + 1.5 * u(rng);
    D3 a(u(rng) - 0.5, u(rng) - 0.5, 1);
    s.axis = a * (1 / Length(a));
    return s;
  }
  void Pose(cTransformNode* node, sint32 ms) const {
    const double t = 0.001 * ms;
    D3 p(0, 0, 0.1);
    for (int i = 0; i < 3; ++i) p[i] += amp[i] * std::sin(freq[i] * t + phase[i]);
    const double angle = turnAmp * std::sin(turnFreq * t);
    node->SetTranslationRotation(F3(p), cQuaternion::FromAxisAngle(F3(axis), float(angle)));
  }
};

sChannelSettings Settings(sint32 kind) {
  sChannelSettings s;
  s.kind = kind;
  s.restQ = Unit(DQ(std::sin(0.1), 0, 0, std::cos(0.1)));
  return s;
}

// Seeded sways of the head over every kind, with and without wind, stepped
// at frame times picked among 0, 1, 16, 33 and 100 ms and an occasional long
// gap (4 s, and once some 14 hours), with the head now and then thrown far
// away (a teleport) or spun half round, and the clock's times moved back
// once: the controller follows the model all the way.
TEST_F(HairModelTest, SeededRunsFollowTheModel) {
  // The system's wind noise is seeded from the clock; a fixed seed keeps the
  // wind runs the same from one test run to the next.
  ASSERT_NE(AnimSystem(), nullptr);
  AnimSystem()->GetNoise()->Init(1, 7u);
  std::mt19937 rng(1234);
  const sint32 frameTimes[] = {0, 1, 1, 16, 33, 33, 100, 4000};
  for (int run = 0; run < 12; ++run) {
    const sint32 kind = run % 3;
    sChannelSettings settings = Settings(kind);
    settings.wind = run % 4 >= 2;
    SCOPED_TRACE("run " + std::to_string(run) + " kind " + std::to_string(kind) + (settings.wind ? " wind" : ""));
    const sSway sway = sSway::Seeded(rng, run < 6 ? 0.05 : 0.5, run < 6 ? 0.3 : 2.0);
    sway.Pose(head.get(), 0);
    sLock& l = AddLock(("lock" + std::to_string(run)).c_str(), head.get(), settings);
    ASSERT_EQ(l.Hair()->HasWind(), settings.wind);
    sint32 now = 0, shift = 0;
    for (int step = 0; step < 400; ++step) {
      const sint32 pick = std::uniform_int_distribution<int>(0, 7)(rng);
      now += step == 333 ? 50000000 : frameTimes[pick == 7 && step % 5 != 0 ? 4 : pick];
      sway.Pose(head.get(), now);
      if (step % 97 == 50) {
        cRigidTransform p;
        head->GetLocalTransform(p);
        head->SetTranslationRotation(p.mvTranslation + cVector3(40, -25, 3), p.mqRotation);
      }
      if (step % 89 == 60) {
        cRigidTransform p;
        head->GetLocalTransform(p);
        cQuaternion q = p.mqRotation;
        q.Combine(cQuaternion::FromAxisAngle({0, 0, 1}, 3.0f));
        head->SetTranslationRotation(p.mvTranslation, q);
      }
      // Midway the clock's times are moved back (as its queue shifts its
      // times): the controller carries on over the same elapsed times.
      if (step == 200) {
        l.controller->ShiftTime(-20000);
        l.model.last -= 20000;
        shift -= 20000;
      }
      StepAndCompare(l, now + shift, true, false, "step " + std::to_string(step) + " at " + std::to_string(now));
      if (HasFatalFailure()) return;
    }
    l.controller->Unbind();
    l.controller.Clear();
  }
}

// A head turning steadily, stepped every millisecond: the turn of each step
// is small, and its angle must still come out right (an angle taken from the
// cosine alone loses most of its digits there, and the hair shakes under
// a made-up angular acceleration).
TEST_F(HairModelTest, ASteadyTurnInMillisecondSteps) {
  for (sint32 kind : {0, 1, 2}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    sLock& l = AddLock(("turn" + std::to_string(kind)).c_str(), head.get(), Settings(kind));
    for (sint32 now = 0; now <= 600; ++now) {
      // 1.2 rad/s about a tilted axis.
      head->SetTranslationRotation({0, 0, 0.1f},
                                   cQuaternion::FromAxisAngle(cVector3(0.28f, 0, 0.96f), 0.0012f * float(now)));
      StepAndCompare(l, now, true, false, "at " + std::to_string(now));
      if (HasFatalFailure()) return;
    }
    l.controller->Unbind();
    l.controller.Clear();
  }
}

// The settings at their ends: a mass so small that the spring saturates the
// clamps, one so large that the spring hardly acts, limits of 0 on an axis,
// lopsided limits, a mass point at the bone's origin and one far out.
TEST_F(HairModelTest, SettingsAtTheirEnds) {
  struct sCase {
    const char* name;
    sint32 kind;
    double mass;
    D3 lower, upper, massPoint;
  };
  const sCase cases[] = {
      {"tiny mass", 0, 1e-6, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, {0, -0.3, 0}},
      {"huge mass", 2, 1e6, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, {0, -0.3, 0}},
      {"zero limits on x", 0, 1, {0, -0.4, -0.4}, {0, 0.4, 0.4}, {0.2, -0.3, 0.1}},
      {"lopsided limits", 1, 1, {-0.01, -1, -0.2}, {2, 0.05, 0.2}, {0, 0, 0}},
      {"mass point far out", 2, 0.5, {-1, -1, -1}, {1, 1, 1}, {3, -4, 2}},
  };
  std::mt19937 rng(77);
  int n = 0;
  for (const sCase& k : cases) {
    SCOPED_TRACE(k.name);
    sChannelSettings s = Settings(k.kind);
    s.mass = k.mass, s.lower = k.lower, s.upper = k.upper, s.massPoint = k.massPoint;
    const sSway sway = sSway::Seeded(rng, 0.3, 1.5);
    sway.Pose(head.get(), 0);
    sLock& l = AddLock(("end" + std::to_string(n++)).c_str(), head.get(), s);
    for (sint32 now = 0; now <= 3000; now += 20) {
      sway.Pose(head.get(), now);
      StepAndCompare(l, now, true, false, "at " + std::to_string(now));
      if (HasFatalFailure()) return;
    }
    l.controller->Unbind();
    l.controller.Clear();
  }
}

// Chains of 1, 2 and 6 locks, each the parent of the next: every lock's
// driver value is put on its bone before the lock below it steps, so the
// swing runs down the chain; each lock follows its own model throughout.
TEST_F(HairModelTest, ChainsOfLocksFollowTheirModels) {
  std::mt19937 rng(4242);
  int made = 0;
  for (int length : {1, 2, 6}) {
    SCOPED_TRACE("chain of " + std::to_string(length));
    const sSway sway = sSway::Seeded(rng, 0.3, 1.0);
    sway.Pose(head.get(), 0);
    const size_t first = locks.size();
    locks.reserve(locks.size() + size_t(length));
    cCompositionTreeNode* parent = head.get();
    for (int i = 0; i < length; ++i) {
      sChannelSettings s = Settings(i % 3);
      s.restT = D3(0, -0.1, 0);
      sLock& l = AddLock(("strand" + std::to_string(made++)).c_str(), parent, s);
      parent = l.bone.get();
    }
    for (sint32 now = 0; now <= 2000; now += 33) {
      sway.Pose(head.get(), now);
      for (size_t i = first; i < locks.size(); ++i) {
        StepAndCompare(locks[i], now, true, true, "lock " + std::to_string(i - first) + " at " + std::to_string(now));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Freezing the channel, or running the clock fast, mid-run holds the bone at
// its rest pose while the parent's motion is still followed; on release the
// swing starts from rest with no kick from the time spent frozen.
TEST_F(HairModelTest, FreezingMidRunAndReleasing) {
  std::mt19937 rng(99);
  for (int mode = 0; mode < 2; ++mode)
    for (sint32 kind : {0, 1, 2}) {
      SCOPED_TRACE(std::string(mode == 0 ? "frozen" : "fast clock") + " kind " + std::to_string(kind));
      const sSway sway = sSway::Seeded(rng, 0.3, 1.0);
      sway.Pose(head.get(), 0);
      sLock& l = AddLock(("freeze" + std::to_string(mode * 3 + kind)).c_str(), head.get(), Settings(kind));
      for (sint32 now = 0; now <= 3000; now += 33) {
        const bool held = now >= 1000 && now < 2000;
        if (mode == 0)
          l.channel->SetFrozen(held ? 1 : 0);
        else
          clock->SetRate(held ? 1.5f : 1.0f);
        sway.Pose(head.get(), now);
        StepAndCompare(l, now, !held, false, "at " + std::to_string(now));
        if (HasFatalFailure()) return;
      }
      clock->SetRate(1.0f);
      l.controller->Unbind();
      l.controller.Clear();
    }
}

// Bound again after a run (to the same channel, or to a lock under another
// parent), the controller starts over as a new one would: its first update
// only takes the parent's transform and writes the rest pose, and the
// motion before the new binding leaves no trace.
TEST_F(HairModelTest, BindingAgainStartsOver) {
  auto other = Bone("other", character.get(), {5, 5, 1});
  for (bool sameParent : {true, false})
    for (sint32 kind : {0, 1, 2}) {
      SCOPED_TRACE(std::string(sameParent ? "same lock" : "another lock") + " kind " + std::to_string(kind));
      std::mt19937 rng(5u + unsigned(kind));
      const sSway sway = sSway::Seeded(rng, 0.3, 1.0);
      sway.Pose(head.get(), 0);
      sLock& l = AddLock(("again" + std::string(sameParent ? "s" : "o") + std::to_string(kind)).c_str(), head.get(),
                         Settings(kind));
      for (sint32 now = 0; now <= 1000; now += 33) {
        sway.Pose(head.get(), now);
        StepAndCompare(l, now, true, false, "first binding at " + std::to_string(now));
        if (HasFatalFailure()) return;
      }
      ASSERT_NE(l.Hair()->GetOffset(), cVector3()) << "the lock swung";
      // Unbound, the head moves on; bound again later.
      l.controller->Unbind();
      for (sint32 now = 1000; now <= 1500; now += 33) l.controller->Update(now);
      if (!sameParent) {
        l.bone->GetParent()->RemoveChild(l.bone.get());
        other->AddChild(l.bone.get());
      }
      queue->ClearBoneMap();
      queue->RebuildBoneMap(false);
      ASSERT_TRUE(l.controller->Bind(queue.get(), Function(l.channel.get())));
      AttachDriver(l);
      l.model = cHairModel(l.model.m);
      for (sint32 now = 2000; now <= 3000; now += 33) {
        sway.Pose(head.get(), now);
        StepAndCompare(l, now, true, false, "second binding at " + std::to_string(now));
        if (HasFatalFailure()) return;
      }
      l.controller->Unbind();
      l.controller.Clear();
    }
}

}  // namespace hairmodel
}  // namespace animtest
