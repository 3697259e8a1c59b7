// The editable animation resource and its targets: accessors and target
// operations, stripping, the side phase, the stored forms of every version,
// whole records through the serializer (shared objects, damaged references,
// owner links) and a round trip through a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"

using namespace animtest;

namespace {

// The resource's fields up to the event channel, as a version writes them.
Bytes ResourceHead(uint32 version, uint32 mode = 2) {
  // Stops just before the event channel, so a caller finishes the body itself: u8(0) stores no
  // event channel and u32(0) a target count of zero. The numbers differ from field to field, so
  // two fields read in the wrong order show up in the getters.
  Bytes b;
  b.desc("cAnimResource", kTypeAnimResource, version).block("walk_anim").str("walk").str("alt");
  b.f32(1000).f32(0.5f).u32(mode).f32(3).f32(0.25f);
  // Version 27 adds one float after the phase and version 28 a second. A version 26 body goes
  // straight from 0.25 to the direction angle 0.7, so a reader that gets the version wrong shifts
  // all the fields that follow.
  if (version > 26) b.f32(5);
  if (version > 27) b.f32(6);
  b.f32(0.7f).f32(8).f32(9).f32(10).u32(22).u32(1).u32(0);
  return b;
}

// Resource names go through the scene graph's name table.
class AnimResource : public ::testing::Test {
 protected:
  // The name table is one instance shared by the whole process, so it is shut down and started
  // again for each test; otherwise names set by an earlier test could still be registered.
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
};

// Reads a bare body through Read, without the marker, object count and class ids that Load expects
// in front. Bytes made by ResourceHead belong here, those made by OneTargetRecord belong in Load.
bool ReadBody(cAnimResource* r, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return r->Read(in);
}

// The stored mode is 2 in each row, since ResourceHead gets only the version. The row for version
// 25 still expects 11: a stored 2 of that version is turned into 11 on reading, while from version
// 26 on it stays 2.
TEST_F(AnimResource, VersionsOfTheStoredForm) {
  struct sCase {
    uint32 version, mode;
    float32 value5, value6;
  } const cases[] = {
      {25, 11, 0, 0}, {26, 2, 0, 0}, {27, 2, 5, 0}, {28, 2, 5, 6},
  };
  for (const auto& c : cases) {
    auto r = New<cAnimResource>();
    // Set to a value no row expects. Versions 25 and 26 do not store this field, so the 0 expected
    // there shows that Read resets a missing field instead of keeping what the object held before.
    r->SetValue5(-3);
    ASSERT_TRUE(ReadBody(r.get(), ResourceHead(c.version).u8(0).u32(0).b)) << c.version;
    EXPECT_STREQ(r->GetResourceName(), "walk_anim");
    EXPECT_STREQ(r->GetName(), "walk");
    EXPECT_STREQ(r->GetSecondName(), "alt");
    EXPECT_EQ(r->GetDuration(), 1000.0f);
    EXPECT_EQ(r->GetValue2(), 0.5f);
    EXPECT_EQ(r->GetMode(), c.mode) << c.version;
    EXPECT_EQ(r->GetValue3(), 3.0f);
    EXPECT_EQ(r->GetPhase(), 0.25f);
    EXPECT_EQ(r->GetValue5(), c.value5) << c.version;
    EXPECT_EQ(r->GetValue6(), c.value6) << c.version;
    EXPECT_EQ(r->GetDirectionAngle(), 0.7f);
    EXPECT_EQ(r->GetValue8(), 8.0f);
    EXPECT_EQ(r->GetValue9(), 9.0f);
    EXPECT_EQ(r->GetValue10(), 10.0f);
    EXPECT_EQ(r->GetWord2(), 22u);
    EXPECT_TRUE(r->GetFlag1());
    EXPECT_FALSE(r->GetFlag2());
    EXPECT_EQ(r->GetEventChannel(), nullptr);
    EXPECT_EQ(r->GetTargetCount(), 0u);
  }
  // A mode other than 2 is kept, and other modes of 2 from version 26 on.
  auto r = New<cAnimResource>();
  ASSERT_TRUE(ReadBody(r.get(), ResourceHead(25, 3).u8(0).u32(0).b));
  EXPECT_EQ(r->GetMode(), 3u);
  // Written, always version 28.
  ASSERT_TRUE(ReadBody(r.get(), ResourceHead(28).u8(0).u32(0).b));
  cSGMemoryWriter out;
  ASSERT_TRUE(r->Write(out));
  // The same object held a version 25 body a moment ago, so equal bytes also show that a second
  // Read replaces the earlier contents, here mode 3 by mode 2.
  EXPECT_EQ(out.mBytes, ResourceHead(28).u8(0).u32(0).b);
  // The defaults of a new resource.
  auto fresh = New<cAnimResource>();
  EXPECT_EQ(fresh->GetValue9(), 1.0f);
  EXPECT_EQ(fresh->GetValue10(), -1.0f);
  EXPECT_STREQ(fresh->GetTypeSuffix(), "_anim");
  EXPECT_STREQ(fresh->GetNameSuffix(), "_anim");
  EXPECT_EQ(fresh->GetCacheSize(), 50u);
}

// Read has to be all or nothing: a body that fails at any point, even after many good fields, must
// leave the object as it was. A reader that stored fields as it went would fail the mode check
// below.
TEST_F(AnimResource, DamagedBodiesFailAndChangeNothing) {
  const std::string good = ResourceHead(28).u8(0).u32(0).b;
  std::vector<std::pair<std::string, std::string>> cases = {
      {"version 29", ResourceHead(29).u8(0).u32(0).b},
      {"version 0", ResourceHead(0).u8(0).u32(0).b},
      {"target count beyond the bytes", ResourceHead(28).u8(0).u32(50).b},
      {"text beyond the record", Bytes().desc("cAnimResource", kTypeAnimResource, 28).block("x_anim").u8(0x7F).b},
  };
  // Cuts run from 0 to one byte short of the full size; the full body is left out because it reads
  // successfully. The last cuts lose only part of the target count, after all the other fields
  // were read.
  for (size_t cut = 0; cut < good.size(); ++cut) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  for (const auto& [what, bytes] : cases) {
    auto r = New<cAnimResource>();
    // The object starts from a good body with mode 7, while the damaged bodies made by
    // ResourceHead carry mode 2, so a partial read is visible in the mode. The resource name only
    // tells them apart in the x_anim case, as the other bodies use the same name.
    ASSERT_TRUE(ReadBody(r.get(), ResourceHead(26, 7).u8(0).u32(0).b));
    EXPECT_FALSE(ReadBody(r.get(), bytes)) << what;
    EXPECT_EQ(r->GetMode(), 7u) << what;
    EXPECT_STREQ(r->GetResourceName(), "walk_anim") << what;
  }
}

TEST_F(AnimResource, TargetOperationsAndChainConsistency) {
  auto r = New<cAnimResource>();
  auto bone = New<cAnimTarget>(), morph = New<cAnimTarget>(), other = New<cAnimTarget>();
  bone->SetKind(3);
  morph->SetKind(7);
  other->SetKind(9);
  // The order of adding fixes the indexes used below: other is 0, bone 1 and morph 2. The null
  // added last is ignored and takes no index, so the count stays 3.
  r->AddTarget(other.get());
  r->AddTarget(bone.get());
  r->AddTarget(morph.get());
  r->AddTarget(nullptr);
  EXPECT_EQ(r->GetTargetCount(), 3u);
  EXPECT_EQ(bone->GetOwnerResource(), r->GetPersistObject());
  // The second argument is where the search starts: from 0 the morph target is found at index 2,
  // and from 3, one past the last index, nothing is left to find. FindNextBoneTarget works alike,
  // missing the bone at index 1 when started from 2.
  EXPECT_EQ(r->FindTargetByKind(7, 0), morph.get());
  EXPECT_EQ(r->FindTargetByKind(7, 3), nullptr);
  EXPECT_EQ(r->FindNextBoneTarget(0), bone.get());
  EXPECT_EQ(r->FindNextBoneTarget(2), nullptr);
  EXPECT_EQ(r->CountTargetsOfKind(9), 1u);
  EXPECT_EQ(r->CountBoneTargets(), 1u);
  EXPECT_EQ(r->FindTarget(morph.get()), 2);
  EXPECT_TRUE(bone->IsBoneTarget());
  EXPECT_FALSE(morph->IsBoneTarget());

  // Channel indexes on the bone target become 0 for L_Hand, 1 for hand_ctr and 2 for spine. The
  // capitals in L_Hand are deliberate input: the lookups and the IK target below spell it l_hand
  // and must still match.
  auto rot = NamedChannel("L_Hand", kTransformRotation), ctr = NamedChannel("hand_ctr", kTransformTranslation);
  auto free = NamedChannel("spine", kTransformRotation);
  bone->AddSharedChannel(rot.get());
  bone->AddSharedChannel(ctr.get());
  bone->AddSharedChannel(free.get());
  // The bone target was put into the resource before it got its channels, so AddSharedChannel has
  // to give a new channel its link to the resource at once.
  EXPECT_EQ(rot->GetOwnerResource(), r->GetPersistObject());
  EXPECT_EQ(bone->FindSharedChannelByName("l_hand", kTransformRotation), rot.get());
  // Name and attribute must both match: l_hand exists, but only as a rotation, so asking for a
  // translation of that name gives null.
  EXPECT_EQ(bone->FindSharedChannelByName("l_hand", kTransformTranslation), nullptr);
  EXPECT_EQ(bone->FindSharedChannelByIds(HashNameNoCase("hand_ctr"), kTransformTranslation), ctr.get());
  EXPECT_EQ(bone->FindSharedChannel(free.get()), 2);

  auto chain = Chain("arm");
  auto target = New<cIKTarget>();
  target->SetRotationName("l_hand");
  target->SetControllerName("hand_ctr");
  target->SetReferenceKind(2);
  // The IK target joins the chain before the chain joins the bone target, so adding the chain must
  // pass the owner link down to IK targets already in it, as the check of its owner resource
  // shows.
  chain->AddTarget(target.get());
  bone->AddIKChain(chain.get());
  EXPECT_EQ(target->GetOwnerResource(), r->GetPersistObject());
  EXPECT_EQ(bone->FindIKChainByName("ARM"), chain.get());
  EXPECT_EQ(bone->FindIKChainById(HashNameNoCase("arm")), chain.get());
  EXPECT_EQ(bone->FindIKChain(chain.get()), 0);
  // Two different questions are asked of a channel index. Being free of chains means that no chain
  // names the channel in any role; being used by chains also depends on the reference kind, so
  // channel 1 is neither free nor used while the kind is 2.
  EXPECT_FALSE(bone->IsChannelFreeOfChains(0)) << "a rotation of the target";
  EXPECT_FALSE(bone->IsChannelFreeOfChains(1)) << "the controller, through the target";
  EXPECT_TRUE(bone->IsChannelFreeOfChains(2));
  EXPECT_FALSE(bone->IsChannelUsedByChains(1)) << "the controller is relative (kind 2)";
  // The only IK target has reference kind 2 at this point, and the queries on the bone target and
  // on the whole resource answer yes for 2; for 1 the resource answers no.
  EXPECT_TRUE(bone->IsUsedByChains(2));
  EXPECT_TRUE(r->AnyTargetUsedByChains(2));
  EXPECT_FALSE(r->AnyTargetUsedByChains(1));
  // With reference kind 0 the same controller channel counts as used, although neither the channel
  // nor its name changed. The answer has to follow the current kind and not one remembered from
  // when the chain was added.
  target->SetReferenceKind(0);
  EXPECT_TRUE(bone->IsChannelUsedByChains(1));

  // Removing clears owner links.
  bone->RemoveSharedChannel(0);
  EXPECT_EQ(rot->GetOwnerResource(), nullptr);
  bone->RemoveIKChain(0);
  EXPECT_EQ(chain->GetOwner(), nullptr);
  EXPECT_EQ(target->GetOwnerResource(), nullptr);
  // Removal closes the gap: other leaves index 0 and the bone target moves from 1 to 0. Code that
  // removes targets while walking by index must allow for this shift.
  r->RemoveTarget(0);
  EXPECT_EQ(other->GetOwner(), nullptr);
  EXPECT_EQ(r->GetTarget(0), bone.get());
}

// The local pointers keep each part alive after its holder is gone. Owner links must be cleared
// from the top down as each holder is destroyed, or a surviving part would point at freed memory.
TEST_F(AnimResource, ObjectsKeptElsewhereLoseTheirOwnerWhenTheHolderGoes) {
  auto r = New<cAnimResource>();
  auto target = New<cAnimTarget>();
  auto channel = NamedChannel("spine", kTransformRotation);
  auto chain = Chain("arm");
  auto ikTarget = New<cIKTarget>();
  auto events = New<cEventChannel>();
  chain->AddTarget(ikTarget.get());
  target->AddSharedChannel(channel.get());
  target->AddIKChain(chain.get());
  r->AddTarget(target.get());
  r->SetEventChannel(events.get());
  EXPECT_EQ(events->GetOwnerResource(), r->GetPersistObject());
  EXPECT_EQ(ikTarget->GetOwnerResource(), r->GetPersistObject());
  // This drops the last reference to the resource. It can only be destroyed here if the owner
  // links of its parts do not count as references; a counted link back would keep the resource and
  // its parts alive through each other.
  r.Clear();
  EXPECT_EQ(events->GetOwnerResource(), nullptr);
  EXPECT_EQ(target->GetOwnerResource(), nullptr);
  EXPECT_EQ(channel->GetOwnerResource(), nullptr);
  EXPECT_EQ(ikTarget->GetOwnerResource(), nullptr);
  target.Clear();
  EXPECT_EQ(channel->GetOwner(), nullptr);
  EXPECT_EQ(chain->GetOwner(), nullptr);
  chain.Clear();
  EXPECT_EQ(ikTarget->GetOwner(), nullptr);
  // A count of 1 is the local pointer alone, so the destroyed target and chain each gave back the
  // reference they took when the object was added.
  EXPECT_EQ(channel->GetRefCount(), 1u);
  EXPECT_EQ(ikTarget->GetRefCount(), 1u);

  // Replacing the event channel unlinks the old one.
  auto r2 = New<cAnimResource>();
  auto first = New<cEventChannel>(), second = New<cEventChannel>();
  r2->SetEventChannel(first.get());
  r2->SetEventChannel(second.get());
  EXPECT_EQ(first->GetOwner(), nullptr);
  EXPECT_EQ(first->GetRefCount(), 1u);
  EXPECT_EQ(second->GetOwner(), r2->GetPersistObject());
  EXPECT_EQ(r2->GetEventChannel(), second.get());
}

TEST_F(AnimResource, StrippingOptionalChannels) {
  auto r = New<cAnimResource>();
  auto bone = New<cAnimTarget>(), morph = New<cAnimTarget>();
  bone->SetKind(1);
  morph->SetKind(7);
  r->AddTarget(bone.get());
  r->AddTarget(morph.get());
  // The two flags differ on purpose. The first is the answer of IsOptionalChannel, which sees only
  // attribute and name; the second is what remains on a given target. A morph weight for r_eye is
  // optional, yet it stays on the bone target and goes only from the morph target, so stripping
  // also depends on the target's kind.
  struct sCase {
    cAnimTarget* target;
    const char* name;
    uint32 attribute;
    bool optional, stays;
  } const cases[] = {
      {bone.get(), "R_THUMB0", kBoneOrientation, true, false}, {bone.get(), "ponytail", kBoneTranslation, true, false},
      {bone.get(), "r_thumb0", kMorphWeight, false, true},     {bone.get(), "r_eye", kBoneOrientation, false, true},
      {bone.get(), "r_eye", kMorphWeight, true, true},         {bone.get(), "spine", kBoneOrientation, false, true},
      {morph.get(), "R_EYE", kMorphWeight, true, false},       {morph.get(), "r_eye", kMorphWeight, true, false},
      {morph.get(), "r_thumb0", kMorphWeight, false, true},    {morph.get(), "r_thumb0", kBoneOrientation, true, true},
  };
  // Keeps a reference to each channel, so those stripped from a target remain valid objects and
  // FindSharedChannel can still be asked about them.
  std::vector<cJQRefPtr<cSharedChannelCubicKeys>> channels;
  for (const auto& c : cases) {
    channels.push_back(NamedChannel(c.name, c.attribute));
    c.target->AddSharedChannel(channels.back().get());
    EXPECT_EQ(IsOptionalChannel(c.attribute, c.name), c.optional) << c.name;
  }
  EXPECT_TRUE(r->IsStripPending());
  r->StripOptionalChannels();
  EXPECT_FALSE(r->IsStripPending());
  for (size_t i = 0; i < channels.size(); ++i)
    EXPECT_EQ(cases[i].target->FindSharedChannel(channels[i].get()) >= 0, cases[i].stays) << cases[i].name;
  // Six rows go to the bone target and two of them are stripped, leaving 4; four go to the morph
  // target and two are stripped, leaving 2.
  EXPECT_EQ(bone->GetSharedChannelCount(), 4u);
  EXPECT_EQ(morph->GetSharedChannelCount(), 2u);
  // A second call does nothing.
  auto late = NamedChannel("r_eye", kMorphWeight);
  // This channel would have been stripped by the first call, as the r_eye row for the morph target
  // shows. The count of 3 proves that the cleared pending flag, and not a lack of candidates,
  // stops the second call.
  morph->AddSharedChannel(late.get());
  r->StripOptionalChannels();
  EXPECT_EQ(morph->GetSharedChannelCount(), 3u);
  EXPECT_FALSE(IsOptionalChannel(0x12345678, "r_eye"));
  EXPECT_FALSE(IsOptionalChannel(kMorphWeight, nullptr));
}

// The rows follow one rule: half a cycle is added, wrapping at 1, when exactly one of the flip
// argument and the side test holds. With phase 0.75, k = 0 and flip set, 0.75 + 0.5 = 1.25 gives
// 0.25. With phase 0.5, k = 1 and no flip, 0.5 + 0.5 wraps to 0. When both hold, the phase stays
// as it was.
TEST_F(AnimResource, PhaseForSide) {
  struct sCase {
    float32 phase, direction;
    bool flip;
    float32 expected;
  } const cases[] = {
      {0.75f, 0.0f, true, 0.25f},     {0.75f, 0.0f, false, 0.75f},  // k = 0: not the side
      {0.0f, -1.6551f, true, 0.0f},   {0.0f, -1.6551f, false, 0.5f},  // k = 2
      {0.0f, -1.0f, false, 0.0f},     {0.0f, -1.0f, true, 0.5f},      // k = 1 with phase 0: not the side
      {0.5f, -0.8697f, false, 0.0f},  {0.5f, -0.8697f, true, 0.5f},   // k = 1
      {0.5f, 0.0f, false, 0.5f},      {0.0f, 5.0f, true, 0.0f},       // k = -5 & 7 = 3
      {0.25f, 1e30f, false, 0.25f},
  };
  for (const auto& c : cases) {
    // Exact comparison works because 0, 0.25, 0.5 and 0.75 have exact float forms, and so have
    // their sums with 0.5.
    EXPECT_EQ(AnimPhaseForSide(c.phase, c.direction, c.flip), c.expected)
        << c.phase << " " << c.direction << " " << c.flip;
  }
  auto r = New<cAnimResource>();
  r->SetPhase(0.75f);
  EXPECT_EQ(r->GetPhaseForSide(true), 0.25f);
}

// ---------------------------------------------------------------- records

TEST_F(AnimResourceTest, TargetsSharingAChannelRoundTripThroughTheSerializer) {
  auto r = New<cAnimResource>();
  r->SetName("wave");
  r->SetDuration(1200);
  r->SetMode(4);
  r->SetValue6(6);
  r->SetFlag2(true);
  auto events = New<cEventChannel>();
  // Added out of time order, 300 before 100. After loading, key 0 is expected at time 100, so the
  // channel orders its keys by time and an index is not the order of adding.
  events->AddEventKey(Key(300, 7, "sound=hello\n").get());
  events->AddEventKey(Key(100, 8).get());
  r->SetEventChannel(events.get());
  auto a = New<cAnimTarget>(), b = New<cAnimTarget>();
  a->SetName("pelvis");
  a->SetKind(1);
  b->SetName("face");
  b->SetKind(7);
  auto shared = NamedChannel("root", kTransformRotation);
  shared->AppendKey(0, 1, 0, 0, 0, false);
  auto own = NamedChannel("l_hand_ctr", kTransformTranslation, ChannelTypeXYZ());
  // The chain is called l_arm, so finding it under L_ARM depends on a match that ignores case. The
  // lookup also needs the chain's target to be in the resource, which is why the index is checked
  // only after both targets are added.
  own->SetIKChainName("L_ARM");
  a->AddSharedChannel(shared.get());
  a->AddSharedChannel(own.get());
  b->AddSharedChannel(shared.get());
  auto chain = Chain("l_arm");
  chain->SetPoleReferenceName("l_clavicle");
  auto strategy = New<cTestStrategy>();
  strategy->word = 9;
  chain->SetStrategy(strategy.get());
  auto ik = New<cIKTarget>();
  ik->SetControllerName("l_hand_ctr");
  chain->AddTarget(ik.get());
  a->AddIKChain(chain.get());
  r->AddTarget(a.get());
  r->AddTarget(b.get());
  EXPECT_EQ(own->FindIKChainIndex(), 0);

  const std::string bytes = Save(r.get());
  // The resource, the event channel, two targets, two channels, the chain
  // and its IK target: the shared channel once.
  EXPECT_EQ(bytes.substr(0, 12), Bytes().u32(0xFFFF0001).u32(0).u32(8).b);
  auto loaded = Load(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_STREQ(loaded->GetName(), "wave");
  EXPECT_EQ(loaded->GetMode(), 4u);
  EXPECT_EQ(loaded->GetValue6(), 6.0f);
  EXPECT_TRUE(loaded->GetFlag2());
  ASSERT_NE(loaded->GetEventChannel(), nullptr);
  EXPECT_EQ(loaded->GetEventChannel()->GetEventKeyCount(), 2u);
  EXPECT_EQ(loaded->GetEventChannel()->GetEventKey(0)->GetTime(), 100.0f);
  EXPECT_EQ(loaded->GetEventChannel()->GetOwnerResource(), loaded->GetPersistObject());
  ASSERT_EQ(loaded->GetTargetCount(), 2u);
  cIAnimTarget* la = loaded->GetTarget(0);
  cIAnimTarget* lb = loaded->GetTarget(1);
  EXPECT_STREQ(la->GetName(), "pelvis");
  EXPECT_EQ(lb->GetKind(), 7u);
  ASSERT_EQ(la->GetSharedChannelCount(), 2u);
  ASSERT_EQ(lb->GetSharedChannelCount(), 1u);
  EXPECT_EQ(la->GetSharedChannel(0), lb->GetSharedChannel(0)) << "one channel held twice";
  EXPECT_EQ(la->GetSharedChannel(0)->GetOwnerResource(), loaded->GetPersistObject());
  ASSERT_EQ(la->GetIKChainCount(), 1u);
  cIIKChain* lchain = la->GetIKChain(0);
  // Nothing set a swapped name: l_arm becomes r_arm, and the pole reference l_clavicle becomes
  // r_clavicle, whose hash is compared on the next line.
  EXPECT_STREQ(lchain->GetSwappedChainName(), "r_arm");
  EXPECT_EQ(lchain->GetHash(kIKSwappedPoleReferenceHash), HashNameNoCase("r_clavicle"));
  ASSERT_NE(lchain->GetStrategy(), nullptr);
  // The cast holds because the fixture's director registered this class id, so the strategy
  // created on loading is a cTestStrategy. Its word 9 shows that the strategy's own data was read
  // too.
  EXPECT_EQ(static_cast<cTestStrategy*>(lchain->GetStrategy())->word, 9u);
  ASSERT_EQ(lchain->GetTargetCount(), 1u);
  EXPECT_EQ(lchain->GetTarget(0)->GetOwnerResource(), loaded->GetPersistObject());
  EXPECT_EQ(la->GetSharedChannel(1)->FindIKChainIndex(), 0);
  EXPECT_EQ(la->GetSharedChannel(1)->FindIKChain(), lchain);
  // Written again, the same bytes.
  EXPECT_EQ(Save(loaded.get()), bytes);
}

// An object another resource has taken over (its owner link names that
// resource) is left out of the record rather than stored as a reference
// that would read back unresolved.
TEST_F(AnimResourceTest, ObjectsOwnedByAnotherResourceAreLeftOut) {
  auto first = New<cAnimResource>(), second = New<cAnimResource>();
  auto a = New<cAnimTarget>(), b = New<cAnimTarget>();
  first->AddTarget(a.get());
  second->AddTarget(b.get());
  auto kept = NamedChannel("spine", kTransformRotation), taken = NamedChannel("neck", kTransformRotation);
  a->AddSharedChannel(kept.get());
  a->AddSharedChannel(taken.get());
  // The channel is now held by both targets, but its single owner link moves to the last one that
  // added it. The first resource still lists it, and only the owner check during writing keeps it
  // out of that record.
  b->AddSharedChannel(taken.get());
  EXPECT_EQ(taken->GetOwnerResource(), second->GetPersistObject());
  auto loaded = Load(Save(first.get()));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->GetTargetCount(), 1u);
  ASSERT_EQ(loaded->GetTarget(0)->GetSharedChannelCount(), 1u);
  EXPECT_STREQ(loaded->GetTarget(0)->GetSharedChannel(0)->GetName(), "spine");
  EXPECT_EQ(Save(loaded.get()), Save(first.get()));
}

TEST_F(AnimResourceTest, ChainIndexCountsAcrossTargets) {
  auto r = New<cAnimResource>();
  auto a = New<cAnimTarget>(), b = New<cAnimTarget>();
  // The chain's pointer is a temporary that ends with the statement, so AddIKChain must take a
  // reference of its own.
  for (const char* name : {"a0", "a1", "a2"}) a->AddIKChain(Chain(name).get());
  for (const char* name : {"b0", "b1"}) b->AddIKChain(Chain(name).get());
  r->AddTarget(a.get());
  r->AddTarget(b.get());
  auto channel = NamedChannel("x", kTransformRotation);
  b->AddSharedChannel(channel.get());
  // Indexes run through the targets in order: a holds 0 to 2, so b0 is 3 + 0 = 3 and b1 is 3 + 1 =
  // 4. The channel sits on b and still finds a0, so the search covers the whole resource. An
  // unknown or empty name gives -1.
  struct sCase {
    const char* chain;
    sint32 index;
  } const cases[] = {{"B0", 3}, {"b1", 4}, {"a0", 0}, {"a2", 2}, {"c", -1}, {"", -1}};
  for (const auto& c : cases) {
    channel->SetIKChainName(c.chain);
    EXPECT_EQ(channel->FindIKChainIndex(), c.index) << c.chain;
    cIIKChain* found = channel->FindIKChain();
    if (c.index < 0)
      EXPECT_EQ(found, nullptr);
    else
      EXPECT_EQ(found, c.index < 3 ? a->GetIKChain(uint32(c.index)) : b->GetIKChain(uint32(c.index - 3)));
  }
}

// A resource record holding one target by reference: its framing (two
// objects, the resource and the target) and the target reference's index.
std::string OneTargetRecord(uint32 index, uint32 secondClass = kClsidAnimTarget) {
  Bytes b;
  // Five words, 20 bytes in all: marker, zero, object count 2 and the two class ids. Index 0 is
  // thus the resource and index 1 the second object; DamagedReferences relies on this length to
  // find the event-channel byte.
  b.u32(0xFFFF0001).u32(0).u32(2).u32(kTypeAnimResource).u32(secondClass);
  b.raw(ResourceHead(28).b).u8(0).u32(1).u8(1).u8(0).u32(index);
  // The second object's body must fit its class id, so that with an event channel in its place the
  // record is still well formed and only the type of the referenced object is wrong.
  if (secondClass == kClsidAnimTarget)
    b.desc("cAnimTarget", kClsidAnimTarget, 3).str("pelvis").u32(1).u32(0).u32(0);
  else
    b.desc("cEventChannel", kClsidEventChannel, 1).desc("cEventKeyList", kClsidEventKeyList, 1).u32(0);
  return b.b;
}

// Two kinds of damage are told apart. An index outside the table fails the whole record; an index
// that names an existing object of the wrong type only loses that one reference, and the rest
// still loads.
TEST_F(AnimResourceTest, DamagedReferences) {
  auto good = Load(OneTargetRecord(1));
  ASSERT_TRUE(good);
  ASSERT_EQ(good->GetTargetCount(), 1u);
  EXPECT_STREQ(good->GetTarget(0)->GetName(), "pelvis");
  // Outside the table: the record fails.
  EXPECT_FALSE(Load(OneTargetRecord(2)));
  EXPECT_FALSE(Load(OneTargetRecord(0xFFFFFFFF)));
  // An object of another kind (the resource itself, an event channel) is
  // skipped.
  auto self = Load(OneTargetRecord(0));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->GetTargetCount(), 0u);
  auto channel = Load(OneTargetRecord(1, kClsidEventChannel));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetTargetCount(), 0u);
  // An event-channel reference to a target reads as none.
  std::string wrongEvents = OneTargetRecord(1);
  // The event-channel byte follows the 20 bytes of framing and the resource head. The single 0
  // there, meaning none, is replaced by a six-byte reference to index 1, which is the target.
  const size_t eventAt = 20 + ResourceHead(28).b.size();
  wrongEvents.replace(eventAt, 1, Bytes().u8(1).u8(0).u32(1).b);
  auto noEvents = Load(wrongEvents);
  ASSERT_TRUE(noEvents);
  EXPECT_EQ(noEvents->GetEventChannel(), nullptr);
  // Every cut of the record fails.
  const std::string record = OneTargetRecord(1);
  for (size_t cut = 0; cut < record.size(); ++cut) EXPECT_FALSE(Load(record.substr(0, cut))) << cut;
}

// Saved into a package by our own writer, then loaded by key through the
// resource manager after the framework's start.
TEST_F(AnimResourceTest, RoundTripThroughAPackage) {
  const std::string dir = TempDir();
  const std::string path = dir + "/anims.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));
  cJQResourceKey key;
  {
    // CreateNewInstance hands over a reference in a raw pointer, so this block must end with the
    // Release below. The cast to cAnimResource relies on the class registered for this type id.
    cIAnimResource* made = nullptr;
    ASSERT_TRUE(mManager->CreateNewInstance(kTypeAnimResource, kIIDAnimResource, reinterpret_cast<void**>(&made)));
    auto* r = static_cast<cAnimResource*>(made);
    r->SetName("jump");
    r->SetDuration(800);
    auto target = New<cAnimTarget>();
    target->SetName("root");
    target->SetKind(2);
    auto channel = NamedChannel("root", kTransformTranslation, ChannelTypeXYZ());
    target->AddSharedChannel(channel.get());
    r->AddTarget(target.get());
    auto events = New<cEventChannel>();
    events->AddEventKey(Key(400, 3, "foot=l\n").get());
    r->SetEventChannel(events.get());
    ASSERT_TRUE(r->SetResourceName("jump_anim", package.get()));
    r->SetModified(true);
    ASSERT_TRUE(r->SaveToSegment());
    r->GetKey(&key);
    // The cache key is made of the two instance halves only; type and group are not part of it.
    EXPECT_EQ(r->GetCacheKey(), (sAnimKey{key.mnInstance, key.mnInstanceHigh}));
    made->Release();
  }
  EXPECT_EQ(key.mnType, kTypeAnimResource);
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());
  // Without these two calls the lookup below could be answered from memory, and the stored record
  // would never be read.
  mManager->PurgeCaches();
  mManager->UncacheResource(key);

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  mManager->AddSegment(reopened.get());
  cIAnimResource* r = nullptr;
  ASSERT_TRUE(mManager->GetResource(key, kIIDAnimResource, reinterpret_cast<void**>(&r)));
  EXPECT_STREQ(r->GetName(), "jump");
  EXPECT_EQ(r->GetDuration(), 800.0f);
  ASSERT_EQ(r->GetTargetCount(), 1u);
  EXPECT_STREQ(r->GetTarget(0)->GetName(), "root");
  ASSERT_EQ(r->GetTarget(0)->GetSharedChannelCount(), 1u);
  EXPECT_EQ(r->GetTarget(0)->GetSharedChannel(0)->GetChannelType(), ChannelTypeXYZ());
  ASSERT_NE(r->GetEventChannel(), nullptr);
  // The stored text is foot=l and the value asked for is L, so with false as the last argument the
  // match ignores case. The result is the key's index, not its event id 3.
  EXPECT_EQ(r->GetEventChannel()->FindKeyByTextParameter(3, "foot", "L", 0, false), 0);
  EXPECT_STREQ(static_cast<cAnimResource*>(r)->GetResourceName(), "jump_anim");
  r->Release();

  mManager->RemoveSegment(reopened.get());
  reopened->Close();

  // A damaged record in a package loads nothing and is not cached.
  const std::string bad = OneTargetRecord(5);
  const cJQResourceKey badKey{kTypeAnimResource, 0x1C0532FA, 2, 0};
  cJQRefPtr<cJQDBSegmentPackedFile> badPackage(new cJQDBSegmentPackedFile());
  badPackage->Init();
  badPackage->SetPath(cJQString((dir + "/bad.package").c_str()));
  ASSERT_TRUE(badPackage->Open(true, true));
  ASSERT_TRUE(badPackage->WriteRecord(badKey, bad.data(), uint32(bad.size())));
  mManager->AddSegment(badPackage.get());
  // Cleared because it still holds the pointer released above; the null check after the failed
  // call would otherwise see that old value.
  r = nullptr;
  EXPECT_FALSE(mManager->GetResource(badKey, kIIDAnimResource, reinterpret_cast<void**>(&r)));
  EXPECT_EQ(r, nullptr);
  EXPECT_FALSE(mManager->IsResourceCached(badKey));
  mManager->RemoveSegment(badPackage.get());
  badPackage->Close();
  std::filesystem::remove_all(dir);
}

TEST_F(AnimResourceTest, DirectorRowsAndCacheEntries) {
  struct sCase {
    uint32 clsid, iid;
  } const cases[] = {
      {kClsidEventKey, kIIDEventKey},         {kClsidEventKeyList, kIIDEventKeyList},
      {kClsidEventChannel, kIIDEventChannel}, {kClsidNullEventHandler, kIIDEventHandler},
      {kClsidIKChain, kIIDIKChain},           {kClsidIKTarget, kIIDIKTarget},
      {kClsidAnimTarget, kIIDAnimTarget},     {kTypeAnimResource, kIIDAnimResource},
      {kTypeAnimResource, kIIDSerializable},  {kClsidIKChain, kIIDSerializableObject},
  };
  for (const auto& c : cases) {
    void* p = nullptr;
    EXPECT_TRUE(mCom.CreateObject(c.clsid, c.iid, &p)) << std::hex << c.clsid << " " << c.iid;
    // CreateObject hands out a reference that must be released here. The cast from void* relies on
    // each of these interfaces having its cIJQUnknown part at the start.
    if (p) static_cast<cIJQUnknown*>(p)->Release();
  }
  // The animation system caches editable resources at size 50.
  auto r = New<cAnimResource>();
  // The key comes first because the entry is filed under it: 0x1234 is the instance part and
  // reappears in the sAnimKey of the lookup, while the 1 does not.
  ASSERT_TRUE(r->SetResourceKey(1, 0x1234));
  cSceneDBAnimSystem_PredictiveMap* system = AnimSystem();
  ASSERT_NE(system, nullptr);
  system->CacheEntry(r.get());
  EXPECT_TRUE(r->IsInCache());
  EXPECT_FALSE(r->IsPinned());
  EXPECT_EQ(system->GetCacheTotal(), 50u);
  cIAnimCacheEntry* found = nullptr;
  EXPECT_TRUE(system->FindEntry(sAnimKey{0x1234, 0}, nullptr, &found));
  EXPECT_EQ(found, static_cast<cIAnimCacheEntry*>(r.get()));
  // A successful FindEntry adds a reference for the caller, which is given back here. The entry is
  // then removed before the local pointer to the resource goes out of scope.
  if (found) found->Release();
  system->RemoveEntry(r.get());
  EXPECT_FALSE(r->IsInAnyCacheList());
}

}  // namespace
