/*
 * Builds short key-framed channels, wraps them in a clip and plays them on a small skeleton, so
 * that a test can compare the resulting bone transforms with values worked out by hand. A test
 * fills a cClip, hands it to Play for a queue entry, moves time with RunAt and reads the bones'
 * local pose. Channels reach bones by name through the queue's bone map, so SetUp builds the tree
 * and attaches the queue before mapping it, and a test that changes bones or their extensions has
 * to map again.
 */
#pragma once
// The clip-playing fixture: a queue with the four controllers (made by class
// id through the director) on a character of transform nodes, clips built
// from editable resources, and the manager's Update at chosen ticks.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AttributeChannelBinder.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"
#include "framework/core/JQAttributeValue.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace animtest {

constexpr float kPi = 3.14159265f;

// The arguments are x, y, z, w with the half angle: Rz(kPi / 2) is about (0, 0, 0.707, 0.707).
inline cQuaternion Rz(float a) { return cQuaternion(0, 0, std::sin(a / 2), std::cos(a / 2)); }

inline void ExpectRotation(const cQuaternion& a, const cQuaternion& b, float tolerance = 1e-4f) {
  // q and -q are the same rotation, hence the absolute value. The dot is the cosine of half the
  // angle between unit quaternions, so 1e-4 still admits a difference of about 0.028 radians.
  EXPECT_NEAR(std::fabs(cQuaternion::Dot(a, b)), 1.0f, tolerance)
      << "(" << a.x << " " << a.y << " " << a.z << " " << a.w << ") vs (" << b.x << " " << b.y << " " << b.z << " "
      << b.w << ")";
}

inline void ExpectVector(const cVector3& a, const cVector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4);
  EXPECT_NEAR(a.y, b.y, 1e-4);
  EXPECT_NEAR(a.z, b.z, 1e-4);
}

inline cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent, const cVector3& t = {}) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  node->SetName(name);
  node->SetTranslationRotation(t, cQuaternion::Identity());
  // A null parent leaves the node as a root.
  if (parent) parent->AddChild(node.get());
  return node;
}

// A rotation channel about z (radians; the curves hold degrees): a0 at 0 to
// a1 at `length` ms along a straight line, or a0 throughout when length is 0
// (a constant channel).
inline cJQRefPtr<cSharedChannelCubicKeys> TurnZ(const char* bone, float a0, float a1 = 0, float length = 0) {
  auto c = NamedChannel(bone, kTransformRotation, ChannelTypeQ());
  // Tangents are value changes over the whole segment, not per millisecond. With both equal to d1
  // - d0 the Hermite curve becomes a line: 0 to 90 degrees over 1000 ms has slope 90 and gives 45
  // at 500.
  const float d0 = a0 * 180 / kPi, d1 = a1 * 180 / kPi, slope = length > 0 ? d1 - d0 : 0;
  // Curves 0 and 1 (x and y) hold one zero key each, so only curve 2 turns the bone.
  c->AppendKey(0, 0, 0, 0, 0, false);
  c->AppendKey(0, 0, 0, 0, 1, false);
  c->AppendKey(0, d0, 0, slope, 2, false);
  if (length > 0) c->AppendKey(length, d1, slope, 0, 2, false);
  // Comes after the last key, because the flag depends on the keys present; a constant channel is
  // read once at binding instead of being sampled.
  c->UpdateConstantFlag(false);
  return c;
}

// A translation channel from v0 at 0 to v1 at `length` ms, or v0 throughout.
inline cJQRefPtr<cSharedChannelCubicKeys> MoveTo(const char* bone, const cVector3& v0, const cVector3& v1 = {},
                                                 float length = 0) {
  auto c = NamedChannel(bone, kTransformTranslation, ChannelTypeXYZ());
  const float a[3] = {v0.x, v0.y, v0.z}, b[3] = {v1.x, v1.y, v1.z};
  for (uint32 k = 0; k < 3; ++k) {
    // With length 0 the end value v1 is ignored and each curve keeps its single key.
    const float slope = length > 0 ? b[k] - a[k] : 0;
    c->AppendKey(0, a[k], 0, slope, k, false);
    if (length > 0) c->AppendKey(length, b[k], slope, 0, k, false);
  }
  c->UpdateConstantFlag(false);
  return c;
}

class cClip {
 public:
  explicit cClip(float duration) {
    res = New<cAnimResource>();
    res->SetDuration(duration);
  }
  // Adds a new target on each call, even for a name already used. The returned pointer is
  // borrowed: the resource's reference keeps the target alive after t goes.
  cAnimTarget* Target(const char* name, uint32 kind = 1) {
    auto t = New<cAnimTarget>();
    t->SetName(name);
    t->SetKind(kind);
    res->AddTarget(t.get());
    return t.get();
  }
  cIJQUnknown* Unknown() const { return static_cast<cIAnimResource*>(res.get()); }
  cJQRefPtr<cAnimResource> res;
};

// character > root_trans (0, 0, 1) > root_rot > spine0 > spine1 > spine2 >
// neck > head, with l_arm and r_arm under spine2.
class ClipPlayTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    character = Bone("character", nullptr);
    rootTrans = Bone("root_trans", character.get(), {0, 0, 1});
    rootRot = Bone("root_rot", rootTrans.get());
    spine0 = Bone("spine0", rootRot.get(), {0, 0, 0.5f});
    spine1 = Bone("spine1", spine0.get(), {0, 0, 0.3f});
    spine2 = Bone("spine2", spine1.get(), {0, 0, 0.3f});
    neck = Bone("neck", spine2.get(), {0, 0, 0.2f});
    head = Bone("head", neck.get(), {0, 0, 0.1f});
    lArm = Bone("l_arm", spine2.get(), {0.2f, 0, 0});
    rArm = Bone("r_arm", spine2.get(), {-0.2f, 0, 0});
    queue = NewQueue();
    // The queue hangs on the character as an extension, so TearDown has to take it off again.
    ASSERT_TRUE(character->AddExtension(static_cast<cINodeExtension*>(queue.get())));
    manager = NewManager();
    clock = new cAnimClock();
    manager->SetClock(clock.get());
    manager->AddQueue(queue.get());
    for (uint32 clsid : {kClsidChoreoClipController, kClsidChoreoChannelController, kClsidChoreoIKController,
                         kClsidChoreoLocomotionController}) {
      auto* c = static_cast<cIChoreoController*>(AnimCreateObject(clsid, kIIDChoreoController));
      ASSERT_NE(c, nullptr) << std::hex << clsid;
      queue->AddController(c);
      // Drops the creation reference; from here the queue keeps the controller alive.
      c->Release();
    }
    queue->RebuildBoneMap(false);
    queue->RefreshRootBones();
  }
  void TearDown() override {
    // Entries are cleared while the bones and the manager still exist, since their outlets sit on
    // those bones. A test may have cleared the queue already.
    queue->Clear(true);
    manager->Detach();
    character->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
    queue.Clear();
    manager.Clear();
    clock.Clear();
    AnimFrameworkTest::TearDown();
  }

  cJQRefPtr<cIChoreoEntry> Play(const cClip& clip, sint32 start = 0, float weight = 1, sint32 priority = 0,
                                bool mirrored = false, float heading = 0) {
    sClipEntrySettings s;
    s.startTime = start;
    s.weight = weight;
    s.userWord = priority;
    s.mirrored = mirrored;
    s.userFloat = heading;
    // -1 loops endlessly: a 1000 ms clip started at 0 is at 250 on tick 1250.
    s.loopCount = -1;
    cIChoreoEntry* raw = nullptr;
    EXPECT_TRUE(CreateClipEntry(&raw, queue.get(), nullptr, nullptr, clip.Unknown(), start, s));
    cJQRefPtr<cIChoreoEntry> entry;
    // Attach takes over the reference that came with raw, without adding another.
    entry.Attach(raw);
    return entry;
  }
  void RunAt(sint32 tick) {
    // The tick is absolute, while entries advance by the difference from their last update:
    // RunAt(250) after RunAt(100) moves them 150 ticks.
    clock->Reset(tick);
    manager->Update(true, true);
  }
  cIChoreoController* Controller(uint32 iid) {
    cIChoreoController* c = nullptr;
    if (!queue->FindController(iid, reinterpret_cast<void**>(&c), 0) || !c) return nullptr;
    // Gives back the lookup's reference, so the caller gets a borrowed pointer, good while the
    // queue holds the controller.
    c->Release();
    return c;
  }
  // Local to the parent: turning spine0 leaves the value for spine1 unchanged.
  static cQuaternion RotationOf(cTransformNode* n) { return n->GetLocal().mqRotation; }
  static cVector3 TranslationOf(cTransformNode* n) { return n->GetLocal().mvTranslation; }
  // The node's outlet of that interface (no reference), or null.
  static cChannelUberOutlet* OutletOf(cTransformNode* n, uint32 iid) {
    for (cINodeExtension* e = n->GetFirstExtension(); e; e = e->GetNext()) {
      void* face = nullptr;
      if (!e->QueryInterface(iid, &face) || !face) continue;
      // A successful query added a reference to the same object, so releasing through e balances
      // it.
      e->Release();
      return dynamic_cast<cChannelUberOutlet*>(e);
    }
    return nullptr;
  }
  static sint32 InputKind(cChannelUberOutlet* outlet, sint32 index) {
    cChannelDriver* d = outlet ? AsChannelDriver(outlet->GetInput(index)) : nullptr;
    // -1 stands for a null outlet or an input that is no channel driver, so a missing one fails a
    // comparison instead of crashing.
    return d ? d->GetKind() : -1;
  }

  cJQRefPtr<cTransformNode> character, rootTrans, rootRot, spine0, spine1, spine2, neck, head, lArm, rArm;
  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<cAnimClock> clock;
};

}  // namespace animtest
