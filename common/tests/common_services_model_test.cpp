// Seeded comparisons of the common system's callbacks and running numbers and
// of the framed-window host's service side against small models written from
// the rules they follow: the room box and its switches, the placement
// transforms of the colliders and the floor modifier, the id counter, and the
// host's ids, registrations and repeated stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "common/services/KVCommonSystem.h"
#include "common/services/KVFramedWindowHost.h"

namespace {

struct SwitchState {
  SwitchState() { KVFloorCollisionSwitch().Set(true), KVWallCollisionSwitch().Set(true); }
  ~SwitchState() { KVFloorCollisionSwitch().Set(true), KVWallCollisionSwitch().Set(true); }
};

// ------------------------------------------------------------ the room model

struct ModelContact {
  bool hit = false;
  float point[3];
  float normal[3];
};

// The box above height 0, below height 3 and on the positive side of the two
// wall planes; strict comparisons, so a coordinate that is no number never
// touches; one contact per call, floor before walls, second wall before first.
ModelContact ModelClamp(eKVRoomColliderKind kind, bool floorOn, bool wallOn, const float in[3], float r) {
  ModelContact c;
  for (int i = 0; i < 3; ++i) c.point[i] = in[i], c.normal[i] = 0;
  auto set = [&](int axis, float value, float nx, float ny, float nz) {
    c.hit = true;
    c.point[axis] = value;
    c.normal[0] = nx, c.normal[1] = ny, c.normal[2] = nz;
  };
  const bool floors = kind != eKVRoomColliderKind::kWalls;
  const bool walls = kind != eKVRoomColliderKind::kFloors;
  if (floors && floorOn) {
    if (in[2] < r)
      set(2, r, 0, 0, 1);
    else if (in[2] > 3.0f - r)
      set(2, 3.0f - r, 0, 0, -1);
  }
  if (!c.hit && walls && wallOn) {
    if (in[1] < r)
      set(1, r, 0, 1, 0);
    else if (in[0] < r)
      set(0, r, 1, 0, 0);
  }
  return c;
}

bool SameFloat(float a, float b, float tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= tolerance * (1.0f + std::fabs(b));
}

float PickCoordinate(std::mt19937& rng, float r) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: return r;            // exactly on a wall or the floor: no contact
    case 1: return 3.0f - r;     // exactly at the ceiling: no contact
    case 2: return nan;
    case 3: return std::uniform_int_distribution<int>(0, 1)(rng) ? inf : -inf;
    case 4: return std::nextafter(r, -inf);
    case 5: return std::nextafter(3.0f - r, inf);
    default: return std::uniform_real_distribution<float>(-1.5f, 4.5f)(rng);
  }
}

TEST(RoomColliderModel, SeededClampsFollowTheBoxSwitchesAndOrder) {
  SwitchState restore;
  std::mt19937 rng(0x5EED0111);
  const eKVRoomColliderKind kinds[] = {eKVRoomColliderKind::kWallsAndFloors, eKVRoomColliderKind::kWalls,
                                       eKVRoomColliderKind::kFloors};
  const float radii[] = {0.0f, 0.5f, 0.25f, 1.5f, 2.0f, -0.25f};
  for (int n = 0; n < 6000; ++n) {
    const auto kind = kinds[rng() % 3];
    const bool floorOn = rng() % 4 != 0, wallOn = rng() % 4 != 0;
    const float r = rng() % 3 ? radii[rng() % 6] : std::uniform_real_distribution<float>(0, 1.6f)(rng);
    float point[3];
    for (float& v : point) v = PickCoordinate(rng, r);
    const ModelContact want = ModelClamp(kind, floorOn, wallOn, point, r);
    KVFloorCollisionSwitch().Set(floorOn);
    KVWallCollisionSwitch().Set(wallOn);
    cJQRefPtr<cKVRoomCollider> collider(new cKVRoomCollider(kind));
    const float previous[3] = {-7, -7, -7};
    float normal[3] = {9, 9, 9};
    const float before[3] = {point[0], point[1], point[2]};
    const bool hit = collider->Clamp(previous, point, r, normal);
    ASSERT_EQ(hit, want.hit) << "case " << n << " kind " << int(kind) << " r " << r << " at (" << before[0]
                             << ", " << before[1] << ", " << before[2] << ")";
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(SameFloat(point[i], want.point[i], 0)) << "case " << n << " coordinate " << i;
      ASSERT_EQ(normal[i], hit ? want.normal[i] : 9.0f) << "case " << n << " normal " << i;
    }
  }
}

// ------------------------------------------------------- placement transforms

// A rotation by rows made of quarter turns and mirrors (exact in floats) or a
// general turn about a random axis.
void PickRotation(std::mt19937& rng, float out[3][3]) {
  if (rng() % 2) {
    int perm[3] = {0, 1, 2};
    std::shuffle(perm, perm + 3, rng);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = j == perm[i] ? (rng() % 2 ? 1.0f : -1.0f) : 0.0f;
    return;
  }
  std::uniform_real_distribution<double> u(-1, 1);
  double ax = u(rng), ay = u(rng), az = u(rng) + 2;
  const double len = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= len, ay /= len, az /= len;
  const double a = u(rng) * 3.1, c = std::cos(a), s = std::sin(a), t = 1 - c;
  const double m[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                          {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                          {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = float(m[i][j]);
}

sKVEffectPlacement PickPlacement(std::mt19937& rng) {
  sKVEffectPlacement p;
  if (rng() % 3) {
    p.flags = kKVPlacementHasRotation;
    PickRotation(rng, p.rotation);
  } else if (rng() % 2) {
    // A rotation that is present in the record but not flagged is not used.
    PickRotation(rng, p.rotation);
  }
  const float scales[] = {1.0f, 2.0f, 0.5f, 3.0f};
  p.scale = rng() % 2 ? scales[rng() % 4] : std::uniform_real_distribution<float>(0.25f, 4.0f)(rng);
  std::uniform_real_distribution<float> t(-2.0f, 4.0f);
  for (float& v : p.translation) v = t(rng);
  return p;
}

// Local to world: rotation when flagged, then scale, then translation.
void ModelToWorld(const sKVEffectPlacement& p, const float in[3], double out[3]) {
  double v[3] = {in[0], in[1], in[2]};
  if (p.flags & kKVPlacementHasRotation) {
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = p.rotation[i][0] * v[0] + p.rotation[i][1] * v[1] + p.rotation[i][2] * v[2];
    for (int i = 0; i < 3; ++i) v[i] = r[i];
  }
  for (int i = 0; i < 3; ++i) out[i] = v[i] * p.scale + p.translation[i];
}

// World to local: the steps undone in reverse, the rotation by its transpose.
void ModelToLocal(const sKVEffectPlacement& p, const double in[3], double out[3]) {
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = (in[i] - p.translation[i]) / p.scale;
  if (p.flags & kKVPlacementHasRotation) {
    for (int i = 0; i < 3; ++i) out[i] = p.rotation[0][i] * v[0] + p.rotation[1][i] * v[1] + p.rotation[2][i] * v[2];
  } else {
    for (int i = 0; i < 3; ++i) out[i] = v[i];
  }
}

TEST(RoomColliderModel, SeededCollisionsClampInWorldSpaceAndAnswerInLocalSpace) {
  SwitchState restore;
  std::mt19937 rng(0x5EED0112);
  const eKVRoomColliderKind kinds[] = {eKVRoomColliderKind::kWallsAndFloors, eKVRoomColliderKind::kWalls,
                                       eKVRoomColliderKind::kFloors};
  int hits = 0;
  for (int n = 0; n < 3000; ++n) {
    const auto kind = kinds[rng() % 3];
    const bool floorOn = rng() % 5 != 0, wallOn = rng() % 5 != 0;
    KVFloorCollisionSwitch().Set(floorOn);
    KVWallCollisionSwitch().Set(wallOn);
    const sKVEffectPlacement placement = PickPlacement(rng);
    sKVEffectEmitter emitter;
    emitter.radiusFactor = std::uniform_real_distribution<float>(0.0f, 2.0f)(rng);
    const float radius = std::uniform_real_distribution<float>(0.0f, 0.6f)(rng);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    float point[3], previous[3];
    for (int i = 0; i < 3; ++i) point[i] = coordinate(rng), previous[i] = coordinate(rng);

    // The model: the world point clamped with the scaled radius, then brought
    // back; the normal turned back by the transposed rotation only.
    double world[3];
    ModelToWorld(placement, point, world);
    const float worldF[3] = {float(world[0]), float(world[1]), float(world[2])};
    const float r = radius * emitter.radiusFactor;
    // Points within a rounding step of a face are left out: either answer is
    // right there.
    bool nearFace = false;
    for (int i = 0; i < 3; ++i) nearFace |= std::fabs(worldF[i] - r) < 1e-4f;
    nearFace |= std::fabs(worldF[2] - (3.0f - r)) < 1e-4f;
    if (nearFace) continue;
    const ModelContact contact = ModelClamp(kind, floorOn, wallOn, worldF, r);
    cJQRefPtr<cKVRoomCollider> collider(new cKVRoomCollider(kind));
    float got[3] = {point[0], point[1], point[2]};
    float normal[3] = {9, 9, 9};
    const float previousCopy[3] = {previous[0], previous[1], previous[2]};
    const bool hit = collider->Collide(emitter, placement, radius, previous, got, normal);
    ASSERT_EQ(hit, contact.hit) << "case " << n;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(previous[i], previousCopy[i]) << "case " << n;
    if (!hit) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(got[i], point[i]) << "case " << n;
        ASSERT_EQ(normal[i], 9.0f) << "case " << n;
      }
      continue;
    }
    ++hits;
    const double clamped[3] = {contact.point[0], contact.point[1], contact.point[2]};
    double local[3];
    ModelToLocal(placement, clamped, local);
    double wantNormal[3] = {contact.normal[0], contact.normal[1], contact.normal[2]};
    if (placement.flags & kKVPlacementHasRotation) {
      for (int i = 0; i < 3; ++i)
        wantNormal[i] = placement.rotation[0][i] * contact.normal[0] + placement.rotation[1][i] * contact.normal[1] +
                        placement.rotation[2][i] * contact.normal[2];
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_NEAR(got[i], local[i], 1e-4 * (1 + std::fabs(local[i]))) << "case " << n << " coordinate " << i;
      ASSERT_NEAR(normal[i], wantNormal[i], 1e-5) << "case " << n << " normal " << i;
    }
  }
  EXPECT_GT(hits, 300);  // the seeds reach the contacts, not only the misses
}

TEST(PinToFloorModel, SeededPointsLandOnTheWorldFloor) {
  std::mt19937 rng(0x5EED0113);
  cJQRefPtr<cKVPinToFloorModifier> modifier(new cKVPinToFloorModifier());
  for (int n = 0; n < 3000; ++n) {
    const sKVEffectPlacement placement = PickPlacement(rng);
    std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
    float point[3];
    for (float& v : point) v = coordinate(rng);
    double world[3];
    ModelToWorld(placement, point, world);
    world[2] = 0;
    double want[3];
    ModelToLocal(placement, world, want);
    const float in[3] = {point[0], point[1], point[2]};
    modifier->Apply(0xDEADBEEF, placement, point);
    for (int i = 0; i < 3; ++i)
      ASSERT_NEAR(point[i], want[i], 1e-4 * (1 + std::fabs(want[i])))
          << "case " << n << " coordinate " << i << " from (" << in[0] << ", " << in[1] << ", " << in[2] << ")";
  }
}

// ----------------------------------------------------------- running numbers

TEST(CommonSystemModel, SeededIdSequencesFollowTheCounter) {
  std::mt19937 rng(0x5EED0114);
  for (int run = 0; run < 40; ++run) {
    cJQRefPtr<cKVCommonSystem> system;
    system.Attach(static_cast<cKVCommonSystem*>(static_cast<cIJQSystemService*>(KVNewCommonSystem())));
    system->AddRef();  // the factory hands the object out uncounted
    uint32 counter = 1;
    if (run % 2) {
      counter = 0xFFFFFFFFu - rng() % 20;
      system->SetIdCounter(counter);
    }
    for (int step = 0; step < 60; ++step) {
      if (rng() % 2) {
        if (counter != 0) ++counter;
        ASSERT_EQ(system->NewId(), counter) << "run " << run << " step " << step;
      } else {
        const uint32 probe = rng() % 3 ? counter + uint32(rng() % 5) - 2 : uint32(rng());
        // The newest id counts as issued (the side this system chose).
        const bool want = probe != 0 && probe <= counter;
        ASSERT_EQ(system->IsIdIssued(probe), want) << "run " << run << " step " << step << " probe " << probe;
      }
    }
  }
}

// ------------------------------------------------------ framed-window host

TEST(FramedWindowHostModel, ServiceSideIdsRegistrationsAndRepeatedStops) {
  cJQRefPtr<cKVFramedWindowHost> host;
  host.Attach(static_cast<cKVFramedWindowHost*>(static_cast<cIJQSystemService*>(KVNewFramedWindowHost())));
  host->AddRef();  // the factory hands the object out uncounted
  EXPECT_EQ(host->GetServiceId(), 0x17AA3541u);
  EXPECT_EQ(host->GetPriority(), 999999);
  void* p = nullptr;
  ASSERT_TRUE(host->QueryInterface(0x47AA34DA, &p));
  EXPECT_EQ(p, static_cast<cIKVFramedWindowHost*>(host.get()));
  static_cast<cIKVFramedWindowHost*>(p)->Release();
  p = nullptr;
  ASSERT_TRUE(host->QueryInterface(kIIDJQSystemService, &p));
  static_cast<cIJQSystemService*>(p)->Release();
  p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(host->QueryInterface(0x47AA34DB, &p));

  // Seeded starts, registrations and stops: every one answers true, and a
  // stop (first, repeated, or without a start) always finishes.
  std::mt19937 rng(0x5EED0116);
  for (int step = 0; step < 200; ++step) {
    switch (rng() % 4) {
      case 0: ASSERT_TRUE(host->Register(uint32(rng()))) << step; break;
      case 1: ASSERT_TRUE(host->Unregister(uint32(rng()))) << step; break;
      case 2: ASSERT_TRUE(host->Start()) << step; break;
      default: ASSERT_TRUE(host->Stop()) << step; break;
    }
  }
  EXPECT_TRUE(host->Stop());
  EXPECT_TRUE(host->Stop());
  // Hosting without a control manager makes nothing.
  p = nullptr;
  EXPECT_FALSE(host->HostNew(0xC0000001, kIIDJQUnknown, &p));
  EXPECT_FALSE(host->HostExisting(nullptr, kIIDJQUnknown, &p));
  EXPECT_EQ(p, nullptr);
}

}  // namespace
