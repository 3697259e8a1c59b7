// IK targets and chains, event keys, key lists and event channels: names and
// hashes, matching, lists and owner links, searches, and the stored forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"

using namespace animtest;

namespace {

// ---------------------------------------------------------------- IK

TEST(IKChain, NamesKeepSwappedFormsAndHashes) {
  // A leading l_ or r_ is exchanged for the other. A name with neither prefix is its own swapped
  // form, and so are the empty name and L_arm with its capital.
  struct sCase {
    const char* name;
    const char* swapped;
  } const cases[] = {
      {"l_arm", "r_arm"}, {"r_leg", "l_leg"}, {"spine", "spine"}, {"L_arm", "L_arm"}, {"", ""},
  };
  // One chain and one target serve the whole table, so each setter has to replace the text and
  // hashes left by the case before. The empty name comes last, where leftovers of L_arm would
  // show.
  auto chain = New<cIKChain>();
  auto target = New<cIKTarget>();
  for (const auto& c : cases) {
    chain->SetChainName(c.name);
    chain->SetStartBoneName(c.name);
    chain->SetEndBoneName(c.name);
    target->SetReferenceName(c.name);
    EXPECT_STREQ(chain->GetSwappedChainName(), c.swapped) << c.name;
    EXPECT_STREQ(chain->GetSwappedStartBoneName(), c.swapped);
    EXPECT_STREQ(chain->GetSwappedEndBoneName(), c.swapped);
    EXPECT_STREQ(target->GetSwappedReferenceName(), c.swapped);
    EXPECT_EQ(chain->GetHash(kIKChainNameHash), HashNameNoCase(c.name));
    EXPECT_EQ(chain->GetHash(kIKSwappedChainNameHash), HashNameNoCase(c.swapped));
    EXPECT_EQ(chain->GetHash(kIKSwappedStartBoneHash), HashNameNoCase(c.swapped));
    EXPECT_EQ(chain->GetHash(kIKSwappedEndBoneHash), HashNameNoCase(c.swapped));
    EXPECT_EQ(target->GetHash(kIKSwappedReferenceHash), HashNameNoCase(c.swapped));
  }
  // The prefix test is exact, the hash is not.
  chain->SetChainName("L_arm");
  // Two names can therefore share a hash and still swap differently: l_arm becomes r_arm, while
  // L_arm stays as it is.
  EXPECT_EQ(chain->GetHash(kIKChainNameHash), HashNameNoCase("l_arm"));
  // The pole reference keeps its text and the hash of its swapped form only.
  chain->SetPoleReferenceName("l_clavicle");
  EXPECT_STREQ(chain->GetPoleReferenceName(), "l_clavicle");
  EXPECT_EQ(chain->GetHash(kIKPoleReferenceHash), HashNameNoCase("l_clavicle"));
  EXPECT_EQ(chain->GetHash(kIKSwappedPoleReferenceHash), HashNameNoCase("r_clavicle"));
  chain->SetPoleName("arm_pole");
  chain->SetAuxName("arm_aux");
  EXPECT_EQ(chain->GetHash(kIKPoleNameHash), HashNameNoCase("arm_pole"));
  EXPECT_EQ(chain->GetHash(kIKChainAuxHash), HashNameNoCase("arm_aux"));
  // Null clears the name: it reads back as an empty text rather than a null pointer, and its hash
  // goes to 0.
  chain->SetPoleName(nullptr);
  EXPECT_STREQ(chain->GetPoleName(), "");
  EXPECT_EQ(chain->GetHash(kIKPoleNameHash), 0u);
}

TEST(IKChain, SetChainHashKeepsEachTextPairedWithItsHash) {
  // The loop below builds its values from this number, so a change to the hash function stops the
  // test here first.
  ASSERT_EQ(HashNameNoCase("head"), 0x42CD1793u);
  auto chain = New<cIKChain>();
  chain->SetChainName("neck");
  chain->SetStartBoneName("head");
  const eIKChainHash all[] = {kIKChainNameHash, kIKSwappedChainNameHash, kIKStartBoneHash,
                              kIKEndBoneHash,   kIKSwappedStartBoneHash, kIKSwappedEndBoneHash};
  // The indices follow the order of the array above, not the enumerators' values, so the array and
  // this switch have to change together.
  auto textOf = [&](int i) {
    switch (i) {
      case 0: return chain->GetChainName();
      case 1: return chain->GetSwappedChainName();
      case 2: return chain->GetStartBoneName();
      case 3: return chain->GetEndBoneName();
      case 4: return chain->GetSwappedStartBoneName();
      default: return chain->GetSwappedEndBoneName();
    }
  };
  for (int i = 0; i < 6; ++i) {
    // The values run from 0x42CD1793 to 0x42CD1798, one for each slot, so reading the wrong slot
    // shows up as the wrong number. None of them contains a zero byte, which would end the text
    // before its fourth character.
    const uint32 value = 0x42CD1793u + uint32(i);
    chain->SetChainHash(all[i], value);
    EXPECT_EQ(chain->GetHash(all[i]), value);
    const char* text = textOf(i);
    // This must hold before the comparison below, which reads four bytes from the text whatever
    // its length.
    ASSERT_EQ(std::strlen(text), 4u);
    EXPECT_EQ(std::memcmp(text, &value, 4), 0) << "the text holds the value's bytes";
  }
  // Matching works from the hash alone.
  auto target = New<cIKTarget>();
  target->SetControllerName("head_ikctr");
  chain->AddTarget(target.get());
  EXPECT_TRUE(chain->MatchesChannel(HashNameNoCase("HEAD_IKCTR"), kTransformTranslation));
  // Hashes past the first six cannot be set this way.
  chain->SetChainHash(kIKPoleNameHash, 5);
  // The pole name was never set on this chain, so a hash of 0 shows that the call was ignored
  // rather than stored as 5.
  EXPECT_EQ(chain->GetHash(kIKPoleNameHash), 0u);
}

TEST(IKChain, MatchingThroughTargetsAndReferenceKinds) {
  auto target = New<cIKTarget>();
  target->SetRotationName("hand_rot");
  target->SetRotationName2("hand_rot2");
  target->SetControllerName("hand_ctr");
  target->SetAuxName("hand_aux");
  auto chain = Chain("arm");
  chain->SetPoleName("arm_pole");
  chain->SetAuxName("arm_aux");
  // A name counts only together with its own kind: hand_rot matches as a rotation but not as a
  // translation. The chain's answer is that of its target or of its own pole and aux names. So
  // hand_aux asked for as a chain attribute fails on both sides, because the name belongs to the
  // target and the kind to the chain.
  struct sCase {
    const char* name;
    uint32 kind;
    bool target, chain;
  } const cases[] = {
      {"hand_rot", kTransformRotation, true, true},      {"hand_rot2", kTransformRotation, true, true},
      {"hand_rot", kTransformTranslation, false, false}, {"hand_ctr", kTransformTranslation, true, true},
      {"hand_aux", kIKTargetAuxAttribute, true, true},   {"hand_aux", kIKChainAuxAttribute, false, false},
      {"arm_pole", kTransformTranslation, false, true},  {"arm_aux", kIKChainAuxAttribute, false, true},
      {"arm_pole", kTransformRotation, false, false},    {"hand_ctr", kMorphWeight, false, false},
  };
  // The chain knows the hand_ names only through this target, so it has to be added before the
  // table is run.
  chain->AddTarget(target.get());
  for (const auto& c : cases) {
    EXPECT_EQ(target->MatchesChannel(HashNameNoCase(c.name), c.kind), c.target) << c.name;
    EXPECT_EQ(chain->MatchesChannel(HashNameNoCase(c.name), c.kind), c.chain) << c.name;
  }
  // Controllers used directly.
  EXPECT_TRUE(target->MatchesControllerOfKind0(HashNameNoCase("hand_ctr")));
  EXPECT_TRUE(chain->MatchesControllerOfKind0(HashNameNoCase("arm_pole")));
  EXPECT_FALSE(chain->HasReferenceKind(1)) << "no pole reference, no target of kind 1";
  EXPECT_TRUE(chain->HasReferenceKind(0));
  // The target is already in the chain. The chain's answer changes without adding it again, so it
  // asks its targets for their present kind instead of keeping a copy.
  target->SetReferenceKind(1);
  EXPECT_FALSE(target->MatchesControllerOfKind0(HashNameNoCase("hand_ctr")));
  EXPECT_TRUE(chain->HasReferenceKind(1));
  // With the target at kind 2, the kind 1 found further down can come only from the pole
  // reference.
  target->SetReferenceKind(2);
  EXPECT_FALSE(chain->HasReferenceKind(1));
  chain->SetPoleReferenceName("clavicle");
  EXPECT_TRUE(chain->HasReferenceKind(1));
  EXPECT_FALSE(chain->MatchesControllerOfKind0(HashNameNoCase("arm_pole"))) << "the pole is relative now";
}

TEST(IKChain, TargetListStrategyAndOwnerLinks) {
  auto chain = Chain("leg");
  auto a = New<cIKTarget>(), b = New<cIKTarget>();
  chain->AddTarget(a.get());
  chain->AddTarget(b.get());
  chain->AddTarget(nullptr);
  // The null added last is not stored, so the count stays at two.
  ASSERT_EQ(chain->GetTargetCount(), 2u);
  // One reference is the test's own pointer, the other the chain's.
  EXPECT_EQ(a->GetRefCount(), 2u);
  EXPECT_EQ(a->GetOwner(), static_cast<cIJQPersistObject*>(chain.get()));
  EXPECT_EQ(chain->IndexOfTarget(b.get()), 1);
  // Removing a target gives back the chain's reference, clears the owner link and moves later
  // targets down: b goes from index 1 to index 0.
  chain->RemoveTarget(0);
  EXPECT_EQ(a->GetOwner(), nullptr);
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_EQ(chain->GetTarget(0), b.get());
  EXPECT_EQ(chain->IndexOfTarget(a.get()), -1);

  auto strategy = New<cTestStrategy>();
  chain->SetStrategy(strategy.get());
  // Setting the same strategy again must not add a second reference: the count stays at 2, one for
  // the test and one for the chain.
  chain->SetStrategy(strategy.get());
  EXPECT_EQ(strategy->GetRefCount(), 2u);
  EXPECT_EQ(chain->GetStrategy(), strategy.get());
  // A chain that goes away leaves its targets without an owner.
  chain.Clear();
  // The owner link cannot be a counted reference to the chain. If it were, chain and target would
  // hold each other, and clearing the last outside pointer would not end the chain.
  EXPECT_EQ(b->GetOwner(), nullptr);
  EXPECT_EQ(b->GetOwnerResource(), nullptr);
  EXPECT_EQ(b->GetRefCount(), 1u);
  EXPECT_EQ(strategy->GetRefCount(), 1u);
}

// The class id is left out because its place depends on the use: written in front when the target
// is stored inline, given in the list of ids when it sits in the object table. There is one hash
// more than there are texts, since the swapped reference name is stored as a hash only and its
// text is made again on reading.
std::string TargetBytes(uint32 kind, const char* names[5], const uint32 hashes[6]) {
  Bytes b;
  b.desc("cIKTarget", kClsidIKTarget, 2).u32(kind);
  for (int i = 0; i < 5; ++i) b.str(names[i]);
  for (int i = 0; i < 6; ++i) b.u32(hashes[i]);
  return b.b;
}

TEST_F(AnimResourceTest, IKTargetsReadTheirHashesAsStored) {
  const char* names[5] = {"l_clavicle", "rot", "rot2", "ctr", "aux"};
  // Small numbers in place of real hashes, so that a reader that computed them from the texts
  // would be noticed.
  const uint32 hashes[6] = {1, 2, 3, 4, 5, 6};
  auto object = LoadInline(InlineRecord(Bytes().u32(kClsidIKTarget).b + TargetBytes(2, names, hashes)));
  auto* target = AnimFace<cIIKTarget>(object.get());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetReferenceKind(), 2u);
  EXPECT_STREQ(target->GetReferenceName(), "l_clavicle");
  EXPECT_STREQ(target->GetSwappedReferenceName(), "r_clavicle");
  EXPECT_STREQ(target->GetAuxName(), "aux");
  for (uint32 i = 0; i < 6; ++i) EXPECT_EQ(target->GetHash(eIKTargetHash(i)), i + 1) << "not recomputed";
  // Matching compares with the stored 3, not with a hash worked out from the text.
  EXPECT_TRUE(target->MatchesChannel(3, kTransformRotation));
  // Written back, the same bytes.
  EXPECT_EQ(Inline(target), InlineRecord(Bytes().u32(kClsidIKTarget).b + TargetBytes(2, names, hashes)));
}

// A chain inline in a holder, with its targets in the object table.
std::string ChainBytes(uint32 version, uint32 targets, bool strategy) {
  // Bytes are appended in the order the reader takes them, so the order of the calls below is the
  // format itself.
  Bytes b;
  b.u32(kClsidIKChain).desc("cIKChain", kClsidIKChain, version);
  // A strategy follows inline behind its class id. A chain without one stores a class id of 0 and
  // nothing more.
  if (strategy)
    b.u32(kClsidTestStrategy).desc("cTestStrategy", kClsidTestStrategy, 1).u32(77);
  else
    b.u32(0);
  b.str("l_arm").str("l_shoulder").str("l_hand").str("arm_pole");
  // Version 8 puts the pole reference in the middle of the record, its text here and its two
  // hashes further down. A reader that missed either branch would take all later fields from the
  // wrong place.
  if (version >= 8) b.str("l_clavicle");
  b.str("arm_aux").u32(11).u32(12).u32(13);
  if (version >= 8) b.u32(14).u32(15);
  b.u32(16).u32(targets);
  // Targets are stored as indices into the object table. Index 0 is the holder, so the first
  // target has index 1.
  for (uint32 i = 0; i < targets; ++i) b.u8(1).u8(0).u32(1 + i);
  return b.b;
}

TEST_F(AnimResourceTest, ChainStoredFormsOfVersions7And8) {
  const char* names[5] = {"", "", "", "hand_ctr", ""};
  // A target's hashes are taken as stored, so the controller's must be the real one here for the
  // match by name further down to succeed.
  const uint32 hashes[6] = {0, 0, 0, 0, HashNameNoCase("hand_ctr"), 0};
  const std::string target = TargetBytes(0, names, hashes);
  for (uint32 version : {7u, 8u}) {
    auto object = LoadInline(InlineRecord(ChainBytes(version, 1, true) + target, {kClsidIKTarget}));
    auto* chain = AnimFace<cIIKChain>(object.get());
    ASSERT_NE(chain, nullptr) << version;
    EXPECT_STREQ(chain->GetSwappedChainName(), "r_arm");
    EXPECT_EQ(chain->GetHash(kIKChainNameHash), HashNameNoCase("l_arm")) << "computed from the text";
    EXPECT_EQ(chain->GetHash(kIKStartBoneHash), 11u) << "read as stored";
    EXPECT_EQ(chain->GetHash(kIKEndBoneHash), 12u);
    // The record holds hashes for the start and end bones but none for their swapped names, so
    // these come from the texts even though 11 and 12 beside them do not.
    EXPECT_EQ(chain->GetHash(kIKSwappedStartBoneHash), HashNameNoCase("r_shoulder"));
    EXPECT_EQ(chain->GetHash(kIKSwappedEndBoneHash), HashNameNoCase("r_hand"));
    EXPECT_EQ(chain->GetHash(kIKPoleNameHash), 13u);
    EXPECT_STREQ(chain->GetPoleReferenceName(), version >= 8 ? "l_clavicle" : "");
    EXPECT_EQ(chain->GetHash(kIKPoleReferenceHash), version >= 8 ? 14u : 0u);
    EXPECT_EQ(chain->GetHash(kIKSwappedPoleReferenceHash), version >= 8 ? 15u : 0u);
    EXPECT_EQ(chain->GetHash(kIKChainAuxHash), 16u);
    ASSERT_NE(chain->GetStrategy(), nullptr);
    // The strategy lies before the chain's texts, so reading it must use up exactly its own bytes
    // for the names above to come out right.
    EXPECT_EQ(static_cast<cTestStrategy*>(chain->GetStrategy())->word, 77u);
    ASSERT_EQ(chain->GetTargetCount(), 1u);
    EXPECT_EQ(chain->GetTarget(0)->GetOwner(), static_cast<cIJQPersistObject*>(chain));
    EXPECT_TRUE(chain->MatchesControllerOfKind0(HashNameNoCase("hand_ctr")));
    if (version == 8) {
      EXPECT_EQ(Inline(chain), InlineRecord(ChainBytes(8, 1, true) + target, {kClsidIKTarget}));
    }
  }
  // Damaged chains: a target count beyond the bytes; an index outside the
  // table fails; a reference to an object of another kind is skipped.
  EXPECT_FALSE(LoadInline(InlineRecord(ChainBytes(8, 0, false).substr(0, ChainBytes(8, 0, false).size() - 4) +
                                       Bytes().u32(1000).b)));
  // The last four bytes of a chain with one target are that target's index. The table here has
  // entries 0 and 1, so 9 points past it.
  std::string outside = ChainBytes(8, 1, false);
  outside.replace(outside.size() - 4, 4, Bytes().u32(9).b);
  EXPECT_FALSE(LoadInline(InlineRecord(outside + target, {kClsidIKTarget})));
  std::string otherKind = ChainBytes(8, 1, false);
  otherKind.replace(otherKind.size() - 4, 4, Bytes().u32(0).b);  // the holder itself
  auto object = LoadInline(InlineRecord(otherKind + target, {kClsidIKTarget}));
  // Unlike the index outside the table, the wrong kind of object does not fail the load; the chain
  // just ends up without that target.
  ASSERT_TRUE(object);
  EXPECT_EQ(AnimFace<cIIKChain>(object.get())->GetTargetCount(), 0u);
}

// ---------------------------------------------------------------- events

std::vector<float32> Times(const cIEventKeyList* list) {
  // Working on the list interface lets one helper read plain lists and channels alike.
  std::vector<float32> t;
  for (uint32 i = 0; i < list->GetEventKeyCount(); ++i) t.push_back(list->GetEventKey(i)->GetTime());
  return t;
}

TEST(EventChannel, ChannelsSortByTimeAndListsKeepTheirOrder) {
  auto channel = New<cEventChannel>();
  auto list = New<cEventKeyList>();
  std::vector<cJQRefPtr<cEventKey>> keys;
  // The first and third keys share the time 100, which tests the order among equals. The same key
  // objects go into both containers.
  for (float32 t : {100.0f, 50.0f, 100.0f, 0.0f}) {
    keys.push_back(Key(t, 1));
    channel->AddEventKey(keys.back().get());
    list->AddEventKey(keys.back().get());
  }
  channel->AddEventKey(nullptr);
  EXPECT_EQ(Times(channel.get()), (std::vector<float32>{0, 50, 100, 100}));
  EXPECT_EQ(channel->GetEventKey(2), keys[0].get()) << "equal times keep their order of arrival";
  EXPECT_EQ(channel->GetEventKey(3), keys[2].get());
  EXPECT_EQ(Times(list.get()), (std::vector<float32>{100, 50, 100, 0}));
  // The references are those of the vector, the channel and the list.
  EXPECT_EQ(keys[0]->GetRefCount(), 3u);
  EXPECT_EQ(channel->FindEventKey(keys[2].get(), 0), 3);
  // The second argument is the index to start from. The key sits at 3, so a search from 4 misses
  // it.
  EXPECT_EQ(channel->FindEventKey(keys[2].get(), 4), -1);
  channel->RemoveEventKey(0);
  EXPECT_EQ(Times(channel.get()), (std::vector<float32>{50, 100, 100}));
  channel->RemoveEventKeysFrom(1);
  EXPECT_EQ(Times(channel.get()), (std::vector<float32>{50}));
  list->ClearEventKeys();
  EXPECT_EQ(list->GetEventKeyCount(), 0u);
  // Removing from index 1 took both keys at 100 out of the channel, and clearing emptied the list,
  // so only the vector still holds this key.
  EXPECT_EQ(keys[0]->GetRefCount(), 1u);
  // The interfaces of the channel.
  for (uint32 iid : {kIIDJQUnknown, kIIDSerializable, kIIDSerializableObject, kIIDEventKeyList, kIIDEventChannel}) {
    void* p = nullptr;
    ASSERT_TRUE(channel->QueryInterface(iid, &p)) << std::hex << iid;
    EXPECT_EQ(AnimFace<cEventChannel>(p), channel.get());
    // A successful query adds a reference, which has to be given back on each round.
    channel->Release();
  }
  void* p = nullptr;
  EXPECT_FALSE(list->QueryInterface(kIIDEventChannel, &p));
}

TEST(EventChannel, TimeSearches) {
  auto channel = New<cEventChannel>();
  // An empty channel answers 0, which is also its key count, the answer that means no key was
  // found.
  EXPECT_EQ(channel->FindFirstKeyAfter(5, 0), 0);
  for (float32 t : {0.0f, 100.0f, 200.0f}) channel->AddEventKey(Key(t, 1).get());
  // When no key qualifies, both searches return the key count, here 3. The start index is a lower
  // bound: 50 from index 2 gives 2, although the key at index 1 is already later than 50. A start
  // of -1 finds nothing rather than beginning at the first key.
  struct sCase {
    float32 time;
    sint32 start, after, atOrAfter;
  } const cases[] = {
      {100, 0, 2, 1}, {200, 0, 3, 2}, {50, 2, 2, 2}, {-1, 0, 0, 0}, {250, 0, 3, 3}, {0, 0, 1, 0}, {50, -1, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel->FindFirstKeyAfter(c.time, c.start), c.after) << c.time << " from " << c.start;
    EXPECT_EQ(channel->FindFirstKeyAtOrAfter(c.time, c.start), c.atOrAfter) << c.time << " from " << c.start;
  }
}

TEST(EventChannel, ParametersAndKeySearches) {
  auto key = Key(0, 1, "bone=foot\n");
  // Names are compared without regard to case, and the whole line is replaced, so the text takes
  // on the new spelling of the name as well as the new value.
  key->SetParameter("Bone", "hand");
  EXPECT_STREQ(key->GetParameterText(), "Bone=hand\n");
  cJQString value;
  key->GetParameter("BONE", value);
  EXPECT_STREQ(value.ToChar(), "hand");
  key->SetParameter("side", "left");
  EXPECT_STREQ(key->GetParameterText(), "Bone=hand\nside=left\n");
  // A null value removes the parameter's line instead of leaving an empty value behind.
  key->SetParameter("bone", nullptr);
  EXPECT_STREQ(key->GetParameterText(), "side=left\n");
  // Looking up a missing parameter empties the output string, which still held "hand" from the
  // earlier call.
  key->GetParameter("bone", value);
  EXPECT_STREQ(value.ToChar(), "");
  auto empty = Key(0, 1);
  empty->SetParameter("n", "1");
  EXPECT_STREQ(empty->GetParameterText(), "\nn=1\n") << "an empty text starts with a line feed";
  empty->SetParameterText(nullptr);
  EXPECT_STREQ(empty->GetParameterText(), "");

  // Clones are fresh pool keys.
  cIEventKey* clone = key->Clone();
  EXPECT_EQ(static_cast<cEventKey*>(clone)->GetRefCount(), 0u);
  EXPECT_STREQ(clone->GetParameterText(), "side=left\n");
  // Taken after cloning, so the count includes the clone's own block.
  const uint32 used = cEventKey::Pool().GetUsedCount();
  // The clone starts with no references, so this one is needed to make the release below the last.
  clone->AddRef();
  clone->Release();
  EXPECT_EQ(cEventKey::Pool().GetUsedCount(), used - 1) << "the last release returns the block";

  auto channel = New<cEventChannel>();
  const char* texts[] = {"n=7\nfoot=L\n", "n= -12\n", "foot=r\nn=x\n", "n=99999999999\n", "n=2147483647\n"};
  // The times rise with i, so index and i agree in the channel. The third key has id 2, the others
  // id 1.
  for (int i = 0; i < 5; ++i) channel->AddEventKey(Key(float32(i * 10), i == 2 ? 2 : 1, texts[i]).get());
  // Forward from 2 for id 1 passes over the key of id 2 and finds 3. A start past the end is
  // pulled back to the last key when searching backward, and a negative start begins at 0 when
  // searching forward. Backward from a negative start there is nothing to look at.
  struct sCase {
    sint32 id, start;
    bool backward;
    sint32 expected;
  } const byId[] = {
      {1, 0, false, 0}, {1, 1, false, 1}, {2, 0, false, 2}, {1, 2, false, 3}, {1, 100, true, 4},
      {2, 1, true, -1}, {3, 0, false, -1}, {1, -5, false, 0}, {1, -1, true, -1},
  };
  for (const auto& c : byId)
    EXPECT_EQ(channel->FindKeyByEventId(c.id, c.start, c.backward), c.expected)
        << c.id << " from " << c.start << (c.backward ? " backward" : "");
  // Values ignore case just as names do: "l" finds foot=L. The event id must match too, so foot=r
  // is not found under id 1.
  EXPECT_EQ(channel->FindKeyByTextParameter(1, "FOOT", "l", 0, false), 0);
  EXPECT_EQ(channel->FindKeyByTextParameter(2, "foot", "R", 0, false), 2);
  EXPECT_EQ(channel->FindKeyByTextParameter(1, "foot", "R", 0, false), -1);
  // A space before the number is accepted, and a text that is no number, n=x, counts as 0. The
  // search for 2147483647 passes the key with 99999999999 first and still answers 4, so a number
  // too large is not cut down to the largest 32-bit value.
  struct sNumber {
    sint32 id, number;
    sint32 expected;
  } const byNumber[] = {
      {1, 7, 0}, {1, -12, 1}, {2, 0, 2}, {1, 2147483647, 4}, {1, -1, -1},
  };
  for (const auto& c : byNumber)
    EXPECT_EQ(channel->FindKeyByNumberParameter(c.id, "N", c.number, 0, false), c.expected) << c.number;
  // 99999999999 is past 32 bits: it matches nothing (its low bits neither).
  EXPECT_EQ(channel->FindKeyByNumberParameter(1, "n", sint32(99999999999LL & 0xFFFFFFFF), 0, false), -1);
  // The key with n=x, which does count as 0, has id 2 and so stays out of this search.
  EXPECT_EQ(channel->FindKeyByNumberParameter(1, "n", 0, 0, false), -1) << "a value past 32 bits is not 0";
  EXPECT_EQ(channel->FindKeyByNumberParameter(1, "n", 7, 4, true), 0);
}

TEST(EventChannel, NullHandlerTakesEventsAndDoesNothing) {
  cJQRefPtr<cIEventHandler> handler(static_cast<cIEventHandler*>(NewNullEventHandler()));
  auto list = New<cEventKeyList>();
  list->AddEventKey(Key(0, 3).get());
  handler->HandleEvents(nullptr, nullptr, 0, 0, 0, 1, list.get(), 0, 0);
  handler->HandleEvents(nullptr, nullptr, 0, 0, 0, 1, list.get(), 5, 0);
  // With no list at all, the handler must not follow the pointer.
  handler->HandleEvents(nullptr, nullptr, 0, 0, 0, 1, nullptr, 0, 0);
  EXPECT_EQ(list->GetEventKeyCount(), 1u);
  void* p = nullptr;
  EXPECT_TRUE(handler->QueryInterface(kIIDEventHandler, &p));
  // The successful query added a reference. The failing one below adds none, so nothing is
  // released after it.
  static_cast<cIEventHandler*>(p)->Release();
  EXPECT_FALSE(handler->QueryInterface(kIIDSerializable, &p));
}

std::string KeyBytes(float32 time, sint32 id, const char* text) {
  return Bytes().u32(kClsidEventKey).desc("cEventKey", kClsidEventKey, 5).f32(time).u32(uint32(id)).str(text).b;
}

// Keys of the given times with ids 0, 1, 2 ... unless ids are given.
std::string ListBytes(uint32 clsid, std::vector<float32> times, std::vector<sint32> ids = {}) {
  Bytes b;
  b.u32(clsid);
  // A channel is stored as its own descriptor wrapped around a complete key list, so what follows
  // is the same for both classes.
  if (clsid == kClsidEventChannel) b.desc("cEventChannel", kClsidEventChannel, 1);
  b.desc("cEventKeyList", kClsidEventKeyList, 1).u32(uint32(times.size()));
  for (size_t i = 0; i < times.size(); ++i) b.raw(KeyBytes(times[i], ids.empty() ? sint32(i) : ids[i], "a=1\n"));
  return b.b;
}

TEST_F(AnimResourceTest, KeyListsAndChannelsStoredInline) {
  auto list = LoadInline(InlineRecord(ListBytes(kClsidEventKeyList, {100, 50, 0})));
  ASSERT_TRUE(list);
  EXPECT_EQ(Times(AnimFace<cIEventKeyList>(list.get())), (std::vector<float32>{100, 50, 0}));
  // A plain list is written back in its stored order, unsorted.
  EXPECT_EQ(Inline(list.get()), InlineRecord(ListBytes(kClsidEventKeyList, {100, 50, 0})));
  auto channel = LoadInline(InlineRecord(ListBytes(kClsidEventChannel, {100, 50, 0, 50})));
  ASSERT_TRUE(channel);
  auto* events = AnimFace<cIEventChannel>(channel.get());
  EXPECT_EQ(Times(events), (std::vector<float32>{0, 50, 50, 100})) << "sorted while reading";
  // The ids are the positions in the record, so 1 and 3 are the two keys at time 50, still in the
  // order they were stored.
  EXPECT_EQ(events->GetEventKey(1)->GetEventId(), 1);
  EXPECT_EQ(events->GetEventKey(2)->GetEventId(), 3);
  EXPECT_STREQ(events->GetEventKey(0)->GetParameterText(), "a=1\n");
  // Writing uses the sorted order, so the bytes differ from those read. The ids are listed here
  // because they travel with their keys: time 0 was stored third and has id 2, time 100 was first
  // and has id 0.
  EXPECT_EQ(Inline(events), InlineRecord(ListBytes(kClsidEventChannel, {0, 50, 50, 100}, {2, 1, 3, 0})));

  // Damaged lists fail.
  const std::string good = ListBytes(kClsidEventKeyList, {1, 2});
  // A class id of 0 is fine for a chain's missing strategy, but a list does not accept it in place
  // of a key. In the text case the last five bytes are a length and "a=1\n"; the new length of
  // 0x7F claims 127 characters where four are left.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"a key stored as class id 0",
       Bytes().u32(kClsidEventKeyList).desc("cEventKeyList", kClsidEventKeyList, 1).u32(2).b + KeyBytes(1, 0, "") +
           Bytes().u32(0).b},
      {"count beyond the bytes",
       Bytes().u32(kClsidEventKeyList).desc("cEventKeyList", kClsidEventKeyList, 1).u32(1000).b + KeyBytes(1, 0, "")},
      {"text beyond the record", good.substr(0, good.size() - 5) + "\x7F" + "a=1\n"},
      // A key without a time has no place in the time order: a channel would
      // leave it behind later keys, hide them from the time searches and hand
      // it to every stretch of clip time played.
      {"a key time that is not a number", ListBytes(kClsidEventChannel, {10, NAN, 20})},
      {"a list key time that is not a number", ListBytes(kClsidEventKeyList, {NAN})},
  };
  // The cuts fall at many places within the descriptors, the count and the keys. They stop short
  // of the full size, because the uncut bytes would load.
  for (size_t cut = 1; cut < good.size(); cut += 3) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(LoadInline(InlineRecord(bytes))) << what;
}

}  // namespace
