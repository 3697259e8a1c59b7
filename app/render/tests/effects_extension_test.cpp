// The effects extension over a recording effects system reached through a
// fake common system: bones by name, keys, the effect actions, flushing,
// unbinding and rebinding, the stream form and its refusals, and the trace
// lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/render/KVEffectsExtension.h"
#include "app/render/tests/effects_fakes.h"
#include "common/tests/common_test_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQMemoryStream.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using rendertest::Calls;
using rendertest::FakeCommon;
using rendertest::FakeEffect;
using rendertest::FakeEffects;

// Each test works on an extension hung on a small node tree, with a fake common system and a fake
// log service registered in the framework. Calls go from the extension through the common system
// to the fake effects, and the tests compare the return values with two shared records: Calls()
// for what the effects were told and LogLines() for the traces. Both records outlive a test, so
// SetUp empties them, and a test empties them again before a step whose lines it reads by index.
class EffectsExtension : public sgtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    Calls().clear();
    commontest::LogLines().clear();
    mCommon = new FakeCommon();
    // The fixture takes its own reference to each fake, so the raw pointers stay usable until
    // TearDown has unregistered the services and releases them.
    mCommon->AddRef();
    mEffects = new FakeEffects();
    mEffects->AddRef();
    mCommon->effects = mEffects;
    ASSERT_TRUE(mFrameWork.RegisterService(mCommon));
    mLog = new commontest::LogServiceFake();
    mLog->AddRef();
    mFrameWork.RegisterService(mLog);
    sJQTraceOutputs outputs;
    outputs.log = &commontest::LogServiceFake::Capture;
    // The outputs are saved before they are replaced, because TearDown has to put them back for
    // whatever runs next.
    mSavedOutputs = JQGetTraceOutputs();
    JQSetTraceOutputs(outputs);

    // body > spine > Head, body > hand; a child with mask bit 14 is not searched.
    mBody = new cTransformNode();
    mBody->SetName("body");
    mSpine = new cTransformNode();
    mSpine->SetName("spine");
    mHead = new cTransformNode();
    mHead->SetName("Head");
    mHand = new cTransformNode();
    mHand->SetName("hand");
    mBody->AddChild(mSpine.get());
    mSpine->AddChild(mHead.get());
    mBody->AddChild(mHand.get());
    mExtension = new cKVEffectsExtension();
    ASSERT_TRUE(mBody->AddExtension(mExtension.get()));
    // Called once the extension hangs on the named node: the traces expected below begin with
    // "body".
    mExtension->UpdateName();
  }
  void TearDown() override {
    // The extension and the nodes go first, while the services are still registered and the
    // effects system is alive. Each service is unregistered before the fixture's reference to it
    // is released.
    mExtension.Clear();
    mHand.Clear();
    mHead.Clear();
    mSpine.Clear();
    mBody.Clear();
    JQSetTraceOutputs(mSavedOutputs);
    mFrameWork.UnregisterService(mLog);
    mLog->Release();
    mFrameWork.UnregisterService(mCommon);
    mCommon->Release();
    mEffects->Release();
    SceneGraphTest::TearDown();
  }
  // The cast holds because the effects come from FakeEffects::CreateEffect. A key that is not
  // found gives null, and null stays null through the cast.
  FakeEffect* Effect(const char* name, const char* bone, uint32 id) {
    return static_cast<FakeEffect*>(mExtension->FindEffect(name, bone, id));
  }
  // Gives the text after the last '|' of log line i. A line that was not written gives "", so a
  // missing trace fails the comparison instead of reading past the end.
  static std::string Trace(size_t i) {
    if (i >= commontest::LogLines().size()) return "";
    const std::string& line = commontest::LogLines()[i];
    return line.substr(line.rfind('|') + 1);
  }
  // Gives the field between the first and the second '|': "x|6|text" gives "6".
  static std::string Level(size_t i) {
    if (i >= commontest::LogLines().size()) return "";
    const std::string& line = commontest::LogLines()[i];
    const size_t a = line.find('|') + 1;
    return line.substr(a, line.find('|', a) - a);
  }

  FakeCommon* mCommon = nullptr;
  FakeEffects* mEffects = nullptr;
  commontest::LogServiceFake* mLog = nullptr;
  sJQTraceOutputs mSavedOutputs;
  cJQRefPtr<cTransformNode> mBody, mSpine, mHead, mHand;
  cJQRefPtr<cKVEffectsExtension> mExtension;
};

TEST_F(EffectsExtension, BonesByNameAndKeys) {
  cKVEffectsExtension& x = *mExtension;
  EXPECT_STREQ(x.GetKeyName(), "effectActions");
  EXPECT_EQ(x.GetName(), "body");
  // "locator" in either spelling, "" and null all mean the node that carries the extension. Other
  // names are searched below it without regard to case.
  const struct {
    const char* bone;
    cObjectGraphNode* node;
  } cases[] = {{"locator", mBody.get()}, {"LoCaToR", mBody.get()}, {"", mBody.get()},
               {nullptr, mBody.get()},   {"HEAD", mHead.get()},      {"hand", mHand.get()}};
  // Ids 1 to 6, one for each case, keep the keys apart while the name stays the same.
  uint32 id = 1;
  for (const auto& c : cases) {
    auto* e = static_cast<FakeEffect*>(x.AddEffect(2, "sparks", c.bone, id));
    ASSERT_NE(e, nullptr) << (c.bone ? c.bone : "null");
    EXPECT_EQ(e->node, c.node) << (c.bone ? c.bone : "null");
    // Adding attaches the effect to its bone but does not start it.
    EXPECT_FALSE(e->started);
    EXPECT_EQ(Effect("sparks", c.bone, id), e);
    ++id;
  }
  EXPECT_TRUE(x.IsBound());
  // The same effect on the same bone under another id is another effect; the same key is refused.
  EXPECT_NE(x.AddEffect(2, "sparks", "hand", 99), nullptr);
  commontest::LogLines().clear();
  EXPECT_EQ(x.AddEffect(2, "sparks", "hand", 99), nullptr);
  EXPECT_EQ(Trace(0), "body: AddEffect:\n  sparks/hand/0x00000002/0x00000063:\n  already exists.\n");
  EXPECT_EQ(Level(0), "6");
  // Six effects from the table and "hand" with id 99; the refused duplicate added nothing.
  EXPECT_EQ(x.GetEffects().size(), 7u);
  // Bones hidden by mask bit 14 and missing bones are not found.
  mSpine->SetMaskBit(14, true);
  commontest::LogLines().clear();
  // Ids 50 and 51 are unused, so these refusals come from the bone and not from a key that exists.
  EXPECT_EQ(x.AddEffect(2, "sparks", "Head", 50), nullptr);
  EXPECT_EQ(x.AddEffect(2, "sparks", "tail", 51), nullptr);
  EXPECT_EQ(Trace(1), "body: AddEffect:\n  sparks/tail/0x00000002/0x00000033:\n  no such bone.\n");
  EXPECT_EQ(Level(1), "3");
  std::vector<uint16> ids;
  EXPECT_TRUE(x.GetIdsForBone("hand", ids));
  std::sort(ids.begin(), ids.end());
  // "hand" was the sixth case, hence id 6. The ids are sorted first, so the check does not depend
  // on the order in which they are delivered.
  EXPECT_EQ(ids, (std::vector<uint16>{6, 99}));
  ids.clear();
  EXPECT_FALSE(x.GetIdsForBone("HAND", ids));  // bone names of keys compare byte for byte
}

TEST_F(EffectsExtension, DebugEffectAndMissingEffects) {
  cKVEffectsExtension& x = *mExtension;
  x.SetDebugEffect(true);
  auto* e = static_cast<FakeEffect*>(x.AddEffect(2, "smoke", "hand", 1));
  ASSERT_NE(e, nullptr);
  // The debug name is what the effects system is asked for, while the key keeps the requested
  // name. So the add trace shows "debugEffect", but finding and removing go by "smoke".
  EXPECT_EQ(e->name, "debugEffect");
  EXPECT_EQ(Trace(0), "body: AddEffect:\n  debugEffect/hand/0x00000002/0x00000001:\n  successfully added.\n");
  EXPECT_EQ(Effect("smoke", "hand", 1), e);
  EXPECT_TRUE(x.RemoveEffect("smoke", "hand", 1));
  EXPECT_EQ(Trace(1), "body:   RemoveEffect:\n  smoke/hand/0x00000001:\n  effect removed.\n");
  EXPECT_FALSE(x.RemoveEffect("smoke", "hand", 1));
  EXPECT_EQ(Trace(2), "body:   RemoveEffect:\n  smoke/hand/0x00000001:\n  no such effect.\n");
  x.SetDebugEffect(false);
  // An effect the system does not know, and no effects system at all.
  mEffects->unknown.insert("fog");
  commontest::LogLines().clear();
  EXPECT_EQ(x.AddEffect(2, "fog", "", 1), nullptr);
  // Without an effects system AddEffect answers and traces just as it does for an unknown name,
  // and fire and forget returns false too.
  mCommon->effects = nullptr;
  EXPECT_EQ(x.AddEffect(2, "rain", "", 1), nullptr);
  EXPECT_FALSE(x.ExecuteAction(kKVEffectFireAndForget, "rain", "", 0, 0));
  EXPECT_EQ(Trace(0), "body:   AddEffect:\n  fog//0x00000002/0x00000001:\n  no such effect.\n");
  EXPECT_EQ(Level(0), "3");
  EXPECT_EQ(Trace(1), "body:   AddEffect:\n  rain//0x00000002/0x00000001:\n  no such effect.\n");
  EXPECT_TRUE(x.GetEffects().empty());
}

TEST_F(EffectsExtension, Actions) {
  cKVEffectsExtension& x = *mExtension;
  // Start makes the effect when its key is missing, then starts it. The last two arguments are the
  // group, 2, and the id, 7.
  EXPECT_TRUE(x.ExecuteAction(kKVEffectStart, "sparks", "hand", 2, 7));
  FakeEffect* e = Effect("sparks", "hand", 7);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->started);
  EXPECT_TRUE(x.ExecuteAction(kKVEffectStop, "sparks", "hand", 2, 7));
  EXPECT_FALSE(e->started);
  EXPECT_TRUE(x.ExecuteAction(kKVEffectRestart, "sparks", "hand", 2, 7));
  EXPECT_EQ(mEffects->made.size(), 1u);  // found, not made again
  // Unlike Start, Stop does not make a missing effect: id 8 is unknown, so it fails.
  EXPECT_FALSE(x.ExecuteAction(kKVEffectStop, "sparks", "hand", 2, 8));
  Calls().clear();
  EXPECT_TRUE(x.ExecuteAction(kKVEffectRemove, "sparks", "hand", 2, 7));
  // Removing a kept effect stops it first, with flag 1.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"sparks Stop 1"}));
  EXPECT_FALSE(x.ExecuteAction(kKVEffectRemove, "sparks", "hand", 2, 7));
  EXPECT_TRUE(x.GetEffects().empty());
  // Fire and forget: made, attached, started and not kept.
  Calls().clear();
  EXPECT_TRUE(x.ExecuteAction(kKVEffectFireAndForget, "flash", "HEAD", 2, 7));
  // The bone was asked for as "HEAD"; the fake notes the name of the node that was found, "Head".
  EXPECT_EQ(Calls(), (std::vector<std::string>{"flash SetParam 2 Head", "flash Start 0"}));
  EXPECT_TRUE(x.GetEffects().empty());
  EXPECT_FALSE(x.ExecuteAction(kKVEffectFireAndForget, "flash", "tail", 2, 7));
  // 5 and -1 are refused as actions, although the bone exists and the effect could be made.
  EXPECT_FALSE(x.ExecuteAction(5, "flash", "hand", 2, 7));
  EXPECT_FALSE(x.ExecuteAction(-1, "flash", "hand", 2, 7));

  // Broadcasts and the instance flags.
  x.AddEffect(2, "a", "", 1);
  x.AddEffect(3, "b", "", 1);
  x.SetInstanceFlagA(true);
  x.SetInstanceFlagB(true);
  EXPECT_TRUE(Effect("a", "", 1)->flagA && Effect("b", "", 1)->flagB);
  // The instance flags are remembered as well as broadcast: "c" is made after they were set and
  // still gets flag A.
  EXPECT_TRUE(static_cast<FakeEffect*>(x.AddEffect(2, "c", "", 1))->flagA);
  EXPECT_FALSE(x.AnyStarted());
  x.ExecuteAction(kKVEffectStart, "b", "", 3, 1);
  EXPECT_TRUE(x.AnyStarted());
  // Group 2 holds "a" and "c". The running "b" is in group 3 and goes on until all groups are
  // stopped.
  x.StopEffects(false, 2);
  EXPECT_TRUE(Effect("b", "", 1)->started);
  x.StopEffects(false, kKVEffectGroupAll);
  EXPECT_FALSE(x.AnyStarted());
  x.RemoveEffects(3);
  EXPECT_EQ(x.GetEffects().size(), 2u);
  EXPECT_TRUE(x.RemoveInstance(Effect("a", "", 1)));
  // "a" is gone by now, so Effect gives null and this passes null to RemoveInstance, which answers
  // false.
  EXPECT_FALSE(x.RemoveInstance(Effect("a", "", 1)));
  // With true the effects are dropped as well as stopped; "c" was the last one left.
  x.StopEffects(true, kKVEffectGroupAll);
  EXPECT_TRUE(x.GetEffects().empty());
}

// Five effects, each with a different reason to stay or go. Flush(false) drops just the idle one,
// leaving 4; Flush(true) also drops a running effect whose MayDrop says yes.
TEST_F(EffectsExtension, FlushKeepsRunTimeRunningAndSharedEffects) {
  cKVEffectsExtension& x = *mExtension;
  x.AddEffect(kKVEffectGroupRunTime, "runtime", "", 1);
  x.ExecuteAction(kKVEffectStart, "running", "", 2, 1);
  x.ExecuteAction(kKVEffectStart, "droppable", "", 2, 1);
  Effect("droppable", "", 1)->mayDrop = true;
  x.AddEffect(2, "shared", "", 1);
  // This extra reference is what saves "shared". "idle" goes even though the fake system holds a
  // reference to it in made, so that one does not count as sharing.
  cJQRefPtr<cIKVEffect> otherHolder(Effect("shared", "", 1));
  x.AddEffect(2, "idle", "", 1);
  commontest::LogLines().clear();
  x.Flush(false);
  EXPECT_EQ(x.GetEffects().size(), 4u);
  EXPECT_EQ(Effect("idle", "", 1), nullptr);
  EXPECT_EQ(Trace(0), "body: Flushed 1 effects.\n");
  x.Flush(true);
  EXPECT_EQ(Effect("droppable", "", 1), nullptr);
  EXPECT_NE(Effect("running", "", 1), nullptr);
  EXPECT_NE(Effect("shared", "", 1), nullptr);
  EXPECT_NE(Effect("runtime", "", 1), nullptr);
  commontest::LogLines().clear();
  x.Flush(true);
  EXPECT_TRUE(commontest::LogLines().empty());  // nothing flushed, nothing said
}

TEST_F(EffectsExtension, UnbindAndRebindRestartWhatStillHasItsBone) {
  cKVEffectsExtension& x = *mExtension;
  x.ExecuteAction(kKVEffectStart, "a", "hand", 2, 1);
  x.ExecuteAction(kKVEffectStart, "b", "Head", 2, 1);
  x.AddEffect(2, "c", "locator", 1);
  Calls().clear();
  commontest::LogLines().clear();
  x.UnbindEffects();
  EXPECT_FALSE(x.IsBound());
  // The idle "c" was flushed first; the two running ones stopped and detached.
  EXPECT_EQ(x.GetEffects().size(), 2u);
  EXPECT_EQ(Effect("a", "hand", 1)->node, nullptr);
  EXPECT_FALSE(Effect("b", "Head", 1)->started);
  EXPECT_EQ(Trace(1), "body: UnbindEffects: unbound 2 effects.\n");
  x.UnbindEffects();  // not bound: nothing
  // The fixture still holds Head, but it can no longer be reached from the body, so "b" has lost
  // its bone.
  mSpine->RemoveChild(mHead.get());
  Calls().clear();
  x.RebindEffects();
  EXPECT_TRUE(x.IsBound());
  EXPECT_EQ(Effect("a", "hand", 1)->node, mHand.get());
  // "b" is told nothing. It stays in the map without a node, and the extension counts as bound all
  // the same.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a SetParam 2 hand", "a Start 1"}));
  EXPECT_EQ(Effect("b", "Head", 1)->node, nullptr);
  EXPECT_EQ(commontest::LogLines().back().substr(commontest::LogLines().back().rfind('|') + 1),
            "body: RebindEffects: bound 1 effects.\n");
}

TEST_F(EffectsExtension, StreamFormRoundTripAndRefusals) {
  cKVEffectsExtension& x = *mExtension;
  // Only run-time effects: version 1 and count 0; reading it adds nothing and says nothing.
  x.AddEffect(kKVEffectGroupRunTime, "runtime", "", 1);
  cJQRefPtr<cJQMemoryStream> empty(new cJQMemoryStream());
  ASSERT_TRUE(x.Write(*empty));
  // Two bytes of version and four of count.
  EXPECT_EQ(empty->GetSize(), 6u);
  EXPECT_EQ(Trace(1), "body: Write: wrote 0 effects.\n");
  cJQRefPtr<cKVEffectsExtension> other(new cKVEffectsExtension());
  commontest::LogLines().clear();
  // A count of 0 makes Read return false, just as a refusal does, so false alone does not mean a
  // damaged stream.
  EXPECT_FALSE(other->Read(*empty));
  EXPECT_TRUE(other->GetEffects().empty());
  EXPECT_TRUE(commontest::LogLines().empty());

  // Three kept effects (one running) written and read back: made, neither attached nor started.
  x.ExecuteAction(kKVEffectStart, "sparks", "hand", 2, 5);
  x.ExecuteAction(kKVEffectStart, "smoke", "Head", 4, 6);
  x.AddEffect(2, "glow", "", 7);
  Effect("glow", "", 7)->AddRef();  // held elsewhere: the write's flush keeps it
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  ASSERT_TRUE(x.Write(*stream));
  Effect("glow", "", 7)->Release();
  const uint32 size = stream->GetSize();
  mEffects->unknown.insert("glow");  // this one cannot be made on reading
  // Emptied so that the loop below sees just the effects made by reading; the earlier ones live on
  // through the extension that holds them.
  mEffects->made.clear();
  commontest::LogLines().clear();
  ASSERT_TRUE(other->Read(*stream));
  // The trace counts the records in the stream, 3, although "glow" cannot be made and 2 effects
  // result. The name before the colon is empty because this extension hangs on no node.
  EXPECT_EQ(Trace(0), ": Read: read 3 effects.\n");
  EXPECT_EQ(other->GetEffects().size(), 2u);
  ASSERT_NE(other->FindEffect("sparks", "hand", 5), nullptr);
  ASSERT_NE(other->FindEffect("smoke", "Head", 6), nullptr);
  for (const auto& e : mEffects->made) {
    EXPECT_FALSE(e->started);
    EXPECT_EQ(e->node, nullptr);
  }
  // The group is no part of the key (name, bone, id); it is kept in the entry and comes back from
  // the stream.
  EXPECT_EQ(other->GetEffects().at({"smoke", "Head", 6}).group, 4u);
  // Reading the same stream again skips keys that are present.
  cJQRefPtr<cJQMemoryStream> again(new cJQMemoryStream());
  again->WriteBytes(stream->GetData(), size);
  ASSERT_TRUE(other->Read(*again));
  EXPECT_EQ(other->GetEffects().size(), 2u);

  // A stream cut anywhere inside the records adds nothing.
  for (uint32 cut = 6; cut < size; ++cut) {
    cJQRefPtr<cKVEffectsExtension> fresh(new cKVEffectsExtension());
    cJQRefPtr<cJQMemoryStream> part(new cJQMemoryStream());
    part->WriteBytes(stream->GetData(), cut);
    EXPECT_FALSE(fresh->Read(*part)) << cut;
    EXPECT_TRUE(fresh->GetEffects().empty()) << cut;
  }
  // Another version, a count of 1000, a string length past the end.
  const struct {
    uint16 version;
    uint32 count;
    bool longText;
  } refused[] = {{2, 1, false}, {1, 1000, false}, {1, 1, true}};
  for (const auto& r : refused) {
    cJQRefPtr<cKVEffectsExtension> fresh(new cKVEffectsExtension());
    cJQRefPtr<cJQMemoryStream> bad(new cJQMemoryStream());
    bad->WriteUInt16(r.version);
    bad->WriteUInt32(r.count);
    if (r.longText) {
      const uint8 length[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'};
      bad->WriteBytes(length, sizeof length);
    } else {
      // One complete record, so the refusal comes from the version, or from a count of 1000 with a
      // single record behind it.
      bad->WriteCString("sparks");
      bad->WriteCString("");
      bad->WriteUInt32(1);
      bad->WriteUInt32(2);
    }
    EXPECT_FALSE(fresh->Read(*bad)) << r.version << " " << r.count;
    EXPECT_TRUE(fresh->GetEffects().empty());
  }
}

}  // namespace
