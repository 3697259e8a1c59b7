// Hair dynamics per tick: 1,000 hair controllers (kind 0, no wind) on the
// hair bones of one head that moves along a circle, each updated once per
// 33 ms tick and writing its driver's stored rotation. Beside it a plain
// loop runs the same arithmetic (parent motion, inertial force, spring and
// damping, clamps, soft limit, rotation) on flat arrays. Goal: the
// controllers within 1.5x of the plain loop, and no allocation per tick
// (counted by the program's operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "JQBenchAllocCount.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/runtime/HairDynamicsController.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

constexpr int kHairs = 1000;
constexpr sint32 kTick = 33;
// A name whose hash is the look bone's, which every bound controller needs.
constexpr const char* kLookBoneName = "look_3672_v4cw";

// Only the name and the mass differ between hairs, the mass running from 1.0 to 1.999.
// BM_PlainLoop relies on this: it reads the limits, offset and rest transform from channel 0
// alone, so varying them here would make the two sides compute different things.
cJQRefPtr<cSharedChannelFunctionHair> HairChannel(int i) {
  cJQRefPtr<cSharedChannelFunctionHair> c(new cSharedChannelFunctionHair());
  c->SetName(("hair" + std::to_string(i)).c_str());
  c->SetHairKind(0);
  c->SetMass(1.0f + 0.001f * float(i));
  c->SetLowerLimit({-0.5f, -0.5f, -0.5f});
  c->SetUpperLimit({0.5f, 0.5f, 0.5f});
  c->SetMassPointOffset({0, -0.3f, 0});
  c->SetRestTransform(cRigidTransform({0, -0.1f, 0.1f}, cQuaternion::FromAxisAngle({1, 0, 0}, 0.2f)));
  return c;
}

// The head circles at radius 0.3 and turns by the same angle, 0.002 radians per millisecond. That
// is 0.066 radians per tick, or 2 radians per second.
cRigidTransform HeadAt(sint32 tick) {
  const float a = 0.002f * float(tick);
  return cRigidTransform({0.3f * std::cos(a), 0.3f * std::sin(a), 1.6f}, cQuaternion::FromAxisAngle({0, 0, 1}, a));
}

struct sHairs {
  cJQCOM com;
  cJQFrameWork framework;
  cJQRefPtr<cTransformNode> character, head;
  std::vector<cJQRefPtr<cTransformNode>> bones;
  cJQRefPtr<cChoreoQueue> queue;
  std::vector<cJQRefPtr<cSharedChannelFunctionHair>> channels;
  std::vector<cIBoneController*> controllers;  // counted
  std::vector<cJQRefPtr<cIChannelDriver>> drivers;

  sHairs() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    character = new cTransformNode();
    character->SetName("character");
    head = new cTransformNode();
    head->SetName("head");
    character->AddChild(head.get());
    cJQRefPtr<cTransformNode> look(new cTransformNode());
    look->SetName(kLookBoneName);
    head->AddChild(look.get());
    // The look bone takes slot 0, so hair i is bones[i + 1].
    bones.push_back(look);
    for (int i = 0; i < kHairs; ++i) {
      cJQRefPtr<cTransformNode> bone(new cTransformNode());
      bone->SetName(("hair" + std::to_string(i)).c_str());
      head->AddChild(bone.get());
      bones.push_back(bone);
    }
    queue = new cChoreoQueue();
    character->AddExtension(static_cast<cINodeExtension*>(queue.get()));
    // Runs once the tree holds every bone and before any controller is bound to the queue.
    queue->RebuildBoneMap(false);
    for (int i = 0; i < kHairs; ++i) {
      channels.push_back(HairChannel(i));
      auto* controller =
          static_cast<cIBoneController*>(AnimCreateObject(kClsidHairDynamicsController, kIIDBoneController));
      void* function = nullptr;
      channels.back()->QueryInterface(kIIDSharedChannelFunction, &function);
      // Gives back the reference QueryInterface took; the channel list keeps the object alive, so
      // `function` stays usable.
      channels.back()->Release();
      // Stops the program rather than timing a controller that is not bound.
      if (!controller->Bind(queue.get(), static_cast<cISharedChannelFunction*>(function))) std::abort();
      cJQRefPtr<cIChannelDriver> driver;
      driver.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(kClsidRotationChannelDriver, kIIDChannelDriver)));
      AsChannelDriver(driver.get())->SetKind(cChannelDriver::kKindBoneController);
      // Ties the controller to its driver, whose stored rotation the benchmark reads at the end.
      AsChannelDriver(driver.get())->SetBoneController(controller);
      controllers.push_back(controller);
      drivers.push_back(driver);
    }
  }
};

sHairs& Hairs() {
  static sHairs* hairs = new sHairs();
  return *hairs;
}

void MoveHead(sHairs& h, sint32 tick) {
  const cRigidTransform t = HeadAt(tick);
  h.head->SetTranslationRotation(t.mvTranslation, t.mqRotation);
}

void BM_HairControllers(benchmark::State& state) {
  sHairs& h = Hairs();
  sint32 tick = 0;
  MoveHead(h, tick);
  // An untimed update at tick 0. The library may call this function several times, and each call
  // starts its ticks over on the same controllers.
  for (cIBoneController* c : h.controllers) c->Update(tick);
  long allocations = 0, ticks = 0;
  for (auto _ : state) {
    tick += kTick;
    const long before = gAllocations.load();
    // The head moves before the controllers update, so they see this tick's parent. The move is
    // timed too, as HeadAt is in the plain loop.
    MoveHead(h, tick);
    for (cIBoneController* c : h.controllers) c->Update(tick);
    allocations += gAllocations.load() - before;
    ++ticks;
  }
  state.counters["allocs/tick"] = ticks ? double(allocations) / double(ticks) : 0.0;
  benchmark::DoNotOptimize(h.drivers[1]->AsRotationDriver()->GetStoredRotation());
}
BENCHMARK(BM_HairControllers)->Unit(benchmark::kMicrosecond);

// The flat state of one hair.
struct sFlatHair {
  cRigidTransform prevParent;
  cVector3 prevLinear, prevAngular, offset, velocity;
  cQuaternion out;
};

inline void Clamp(cVector3& v, const cVector3& lo, const cVector3& hi) {
  for (int i = 0; i < 3; ++i) v[i] = std::min(std::max(v[i], lo[i]), hi[i]);
}
// Lets a decaying swing come to rest at exactly zero instead of shrinking for ever.
inline void ZeroSmall(cVector3& v) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(v[i]) < 0.0001f) v[i] = 0.0f;
}

void BM_PlainLoop(benchmark::State& state) {
  sHairs& h = Hairs();
  std::vector<sFlatHair> flat(kHairs);
  std::vector<float> inverseMass(kHairs);
  for (int i = 0; i < kHairs; ++i) inverseMass[size_t(i)] = 1.0f / h.channels[size_t(i)]->GetMass();
  const cRigidTransform rest = *h.channels[0]->GetRestTransform();
  const cVector3 p = *h.channels[0]->GetMassPointOffset();
  const cVector3 lower = *h.channels[0]->GetLowerLimit(), upper = *h.channels[0]->GetUpperLimit();
  const sHairLimits& limits = HairLimits(0);
  sint32 tick = 0;
  // Starts from the head's place at tick 0, so the first step measures one tick of motion and not
  // a jump to the head.
  for (sFlatHair& f : flat) f.prevParent = HeadAt(tick);
  for (auto _ : state) {
    tick += kTick;
    const cRigidTransform parent = HeadAt(tick);
    const float dt = 0.001f * float(kTick), k = 1.0f / dt;
    for (int i = 0; i < kHairs; ++i) {
      sFlatHair& f = flat[size_t(i)];
      cRigidTransform inverse = f.prevParent;
      inverse.Invert();
      cRigidTransform delta = parent;
      delta.Concatenate(inverse);
      const cVector3 linear = delta.mvTranslation * k;
      cVector3 angular;
      const float w = delta.mqRotation.w;
      // At w = 1 or -1 there is no turn and the axis has no length to normalise; beyond them acos
      // is undefined.
      if (w > -1.0f && w < 1.0f) {
        cVector3 axis(delta.mqRotation.x, delta.mqRotation.y, delta.mqRotation.z);
        axis.Normalize();
        // The angle is twice acos(w): 0.066 radians in 0.033 seconds gives 2 radians per second.
        angular = axis * (2.0f * std::acos(w) * k);
      }
      // Both accelerations need the previous speeds, so they come before the prev fields are
      // overwritten.
      const cVector3 a = (linear - f.prevLinear) * k;
      cVector3 alpha = (angular - f.prevAngular) * k;
      f.prevLinear = linear;
      f.prevAngular = angular;
      f.prevParent = parent;
      cVector3 rotated = p;
      rest.mqRotation.RotateVector(rotated);
      // The mass point in the parent's space: its offset turned by the rest rotation, then moved
      // by the rest translation.
      const cVector3 r = rest.mvTranslation + rotated;
      // Acceleration of the mass point: the head's own, the part from its changing spin, and the
      // centripetal part weighted by 1.5. It is then turned into the rest frame and negated, since
      // the hair lags behind the motion.
      cVector3 force = a + cVector3::Cross(alpha, r) + cVector3::Cross(angular, cVector3::Cross(angular, r)) * 1.5f;
      rest.mqRotation.RotateVectorInverse(force);
      force = -force;
      const cVector3 d = r - rest.mvTranslation, &t = rest.mvTranslation;
      // Each test compares the mass point's arm with the rest translation in the plane across one
      // axis, and flips that axis unless they clearly oppose. For z the sum is about 0.294 * 0.1 =
      // 0.029, so z flips. This must follow the force, which needs the unflipped alpha.
      if (d.y * t.y + d.z * t.z > -0.0001f) alpha.x = -alpha.x;
      if (d.x * t.x + d.z * t.z > -0.0001f) alpha.y = -alpha.y;
      if (d.x * t.x + d.y * t.y > -0.0001f) alpha.z = -alpha.z;
      rest.mqRotation.RotateVectorInverse(alpha);
      // Spring and damping pull the offset back to zero; only this part is divided by the mass.
      const cVector3 m = (f.offset * -25.0f + f.velocity * -5.0f) * inverseMass[size_t(i)];
      cVector3 acc = m + cVector3::Cross(p, force) * 8.0f + alpha;
      Clamp(acc, -limits.acceleration, limits.acceleration);
      f.velocity += acc * dt;
      Clamp(f.velocity, -limits.velocity, limits.velocity);
      ZeroSmall(f.velocity);
      // Uses the velocity just updated, which keeps the spring steadier than stepping with the old
      // one.
      f.offset += f.velocity * dt;
      // The offset may overshoot the limits by 1.4; the soft limit below brings the output back
      // inside them.
      Clamp(f.offset, lower * 1.4f, upper * 1.4f);
      ZeroSmall(f.offset);
      cVector3 out;
      for (int j = 0; j < 3; ++j) {
        const float hi = upper[j], lo = lower[j], o = f.offset[j];
        if (o > 0.75f * hi) {
          // Eases the last quarter along a sine. With hi = 0.5 it starts at 0.375, and the largest
          // offset, 0.7, gives sin(90 degrees) and so exactly 0.5. The 0.65 is 1.4 - 0.75, so
          // changing one of the three means changing the others.
          out[j] = 0.75f * hi + std::sin(1.5707963f * (o - 0.75f * hi) / (0.65f * hi)) * 0.25f * hi;
          // Slows only outward motion; a velocity back towards rest passes unchanged. The stored
          // offset is not eased, only `out`.
          f.velocity[j] = std::min(f.velocity[j], 0.15f * limits.velocity[j]);
        } else if (o < 0.75f * lo) {
          out[j] = 0.75f * lo + std::sin(1.5707963f * (o - 0.75f * lo) / (0.65f * lo)) * 0.25f * lo;
          f.velocity[j] = std::max(f.velocity[j], -0.15f * limits.velocity[j]);
        } else {
          out[j] = o;
        }
      }
      const float cx = std::cos(out.x / 2), sx = std::sin(out.x / 2), cy = std::cos(out.y / 2),
                  sy = std::sin(out.y / 2), cz = std::cos(out.z / 2), sz = std::sin(out.z / 2);
      cQuaternion q(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                    cx * cy * cz + sx * sy * sz);
      // With no offset q is the identity, so the result is the rest rotation.
      q.Combine(rest.mqRotation);
      f.out = q;
    }
    benchmark::DoNotOptimize(flat.data());
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
