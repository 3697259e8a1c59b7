// Uber outlets against a plain model of their weight passes and blends, for
// a table of input layouts. The inputs are real channel drivers of the
// stored kind (which the outlets evaluate inline), drivers that need the full
// evaluation (stored kind 5, a mirrored one, one whose owner plays nothing)
// and scripted drivers with secondary weights. Each layout runs for several
// frames with changing weights, and again after its base input is removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "anim/tests/driver_fakes.h"
#include "scenegraph/core/SGTransformNode.h"

using namespace animtest;

namespace {

// kHalfLength: a stored driver whose rotation is not of unit length (half).
enum Source { kStored, kStoredB, kMirrored, kScripted, kIdle, kHalfLength };

// One row of a layout. `secondary` may be nonzero just for `kScripted` rows, because the rig
// asserts that it is 0 for the stored kinds. `base` becomes the flag 2 passed to AddInput.
struct In {
  sint32 priority;
  float weight, secondary;
  bool additive, base;
  Source source;
};

// The base weights double as switches: a negative `baseA8` or `baseB8` means that the table is not
// handed to the outlet or to the model. `baseA2` takes effect only together with table A.
struct Layout {
  const char* what;
  std::vector<In> inputs;
  bool additiveFirst = true, additiveAlways = false;
  float baseA8 = -1, baseB8 = -1, baseA2 = 0;  // level 8 and 2 base weights; -1 for no table
};

// ---------------------------------------------------------------- the model

struct ModelEntry {
  sint32 priority;
  float weight, secondary;
  cQuaternion rotation;
  cVector3 translation;
};

// Combine works in place, so the copy keeps `a` unchanged. The result turns by `a` first and by
// `b` after it, so swapping the arguments changes the rotation.
cQuaternion Then(const cQuaternion& a, const cQuaternion& b) {
  cQuaternion q = a;
  q.Combine(b);
  return q;
}

// Scales the turn by `a` through the half angle acos(w). With w at or beyond 1 in size theta is 0,
// both sines are 0 and the result is the identity, so there is no division by zero. For a
// half-length input w is not the cosine of the half angle and the result is not of unit length
// either; the Combine that follows deals with that.
cQuaternion Power(const cQuaternion& q, float a) {
  float theta = (q.w > -1.0f && q.w < 1.0f) ? std::acos(q.w) : 0.0f;
  if (theta > 3.1415927f) theta -= 6.2831855f;
  const float st = std::sin(theta);
  const float s = st != 0.0f ? std::sin(a * theta) / st : std::sin(a * theta);
  return cQuaternion(s * q.x, s * q.y, s * q.z, std::cos(a * theta));
}

// Filled through Insert and then asked for Translation or Rotation, each of which runs a weight
// pass that overwrites `scales` and `total`. What these hold afterwards belongs to the last call.
// FirstPass leaves `baseTotal` alone, so it stays 0 in a fresh model without a base.
struct Model {
  std::vector<ModelEntry> prioritised, additive;  // in the outlet's order
  bool hasBase = false, additiveFirst = true, additiveAlways = false;
  const float* baseA = nullptr;
  const float* baseB = nullptr;
  float scales[kOutletLevels] = {};
  float total = 0, baseTotal = 0;

  // Stopping at the first entry of equal or lower priority puts a new entry before its equals.
  // Adding priorities 6, 6, 2 gives the second 6, the first 6, then the 2. The slerp order and the
  // choice of the base both depend on this.
  static void Insert(std::vector<ModelEntry>& list, const ModelEntry& e) {
    auto at = std::find_if(list.begin(), list.end(), [&](const ModelEntry& o) { return o.priority <= e.priority; });
    list.insert(at, e);
  }

  // Walks the levels from the top and hands each the weight that the higher ones left. For weights
  // 0.4 and 0.3 at level 6 and 1 at level 2, level 6 gets scale 1 and leaves 0.3, and level 2 gets
  // scale 0.3 / 1, so the effective weights are 0.4, 0.3 and 0.3. The total is 1.7.
  void FirstPass() {
    std::fill(scales, scales + kOutletLevels, 0.0f);
    total = 0;
    float remaining = 1;
    std::vector<sint32> active;
    for (sint32 level = kOutletLevels - 1; level >= 0; --level) {
      // `sum` is what the inputs contribute; `reach` adds the secondary weights, which use up room
      // for lower levels without contributing. Weights 0.3 and 0.2 with a secondary of 0.4 give
      // sum 0.5 and reach 0.9, so just 0.1 is left below.
      float sum = 0, reach = 0;
      for (const ModelEntry& e : prioritised)
        if (e.priority == level) sum += e.weight, reach += e.weight + e.secondary;
      if (!(reach > 0)) continue;
      active.push_back(level);
      // A level that reaches 1 takes the whole remainder, divided among its inputs by their sum,
      // and lower levels keep scale 0. The sum can be 0 here when the secondary weights alone
      // reach 1, hence the test before dividing.
      if (reach >= 1) {
        scales[level] = sum > 0 ? remaining / sum : 0;
        total += std::min(sum, 1.0f);
        break;
      }
      total += sum;
      scales[level] = remaining;
      remaining *= 1 - reach;
    }
    // When the levels together stay below 1 they are stretched to fill the blend: a lone input of
    // 0.5 gets scale 1 / 0.5 = 2 and an effective weight of 1. The total itself keeps the value
    // 0.5.
    if (total > 0 && total < 1)
      for (sint32 l : active) scales[l] /= total;
  }

  // Like FirstPass, but the list's first entry is left out and base weights from the tables join
  // the level sums. In the layout with base weights 0.45 at 8 and 0.2 at 2, the first frame has
  // scales 1, 0.55 and 0.275 at levels 8, 6 and 2. The base total is 0.45 + 0.2 x 0.275 = 0.505.
  // The entry left out is the one at index 0, whichever input carried the base flag.
  void SecondPass() {
    std::fill(scales, scales + kOutletLevels, 0.0f);
    total = baseTotal = 0;
    float remaining = 1;
    std::vector<sint32> active;
    for (sint32 level = kOutletLevels - 1; level >= 0; --level) {
      float base = 0;
      // Table B can raise a level's weight from table A but not lower it, and it counts for
      // nothing when table A is absent.
      if (baseA) base = baseB && baseB[level] > baseA[level] ? baseB[level] : baseA[level];
      float sum = base;
      for (size_t i = 1; i < prioritised.size(); ++i)
        if (prioritised[i].priority == level) sum += prioritised[i].weight;
      if (!(sum > 0)) continue;
      active.push_back(level);
      if (sum >= 1) {
        total += 1;
        scales[level] = remaining / sum;
        baseTotal += remaining / sum * base;
        break;
      }
      total += sum;
      scales[level] = remaining;
      baseTotal += base * remaining;
      remaining *= 1 - sum;
    }
    // The base total is not divided along with the scales. A lone base weight of 0.8 ends with
    // scale 1.25 but a base total of 0.8.
    if (total > 0 && total < 1)
      for (sint32 l : active) scales[l] /= total;
  }

  // Returns false with `out` untouched when nothing contributes. A base input gets no special
  // treatment here: it is weighed with the rest by the first pass.
  bool Translation(cVector3& out) {
    if (prioritised.empty()) return false;
    FirstPass();
    if (total == 0) return false;
    cVector3 acc(0, 0, 0);
    float s = 0;
    for (const ModelEntry& e : prioritised) {
      const float t = scales[e.priority] * e.weight;
      // The cut applies to the effective weight, so the same input can fall on either side of it.
      // In the layout with a cut weight, 0.0005 beside 0.7 gives about 0.00071 and is dropped,
      // while the next frame's 0.000625 beside 0.35 gives about 0.0018 and counts.
      if (t > kMinBlendWeight) acc += e.translation * t, s += t;
    }
    if (!(s > 0)) return false;
    // Dividing by the sum of the weights that were kept makes up for those cut. The additive
    // inputs come after it because their raw weights must not be rescaled.
    acc = acc * (1 / s);
    for (const ModelEntry& e : additive)
      if (e.weight > kMinBlendWeight) acc += e.translation * e.weight;
    out = acc;
    return true;
  }

  // Slerps in list order, each step by the input's share of the weight gathered so far. Effective
  // weights 0.3, 0.4, 0.3 give the first rotation, then steps of 0.4 / 0.7 and 0.3 / 1. Slerps do
  // not commute, so the order of the list is part of the result.
  bool Rotation(cQuaternion& out) {
    if (prioritised.empty()) return false;
    if (hasBase)
      SecondPass();
    else
      FirstPass();
    if (total == 0) return false;
    float acc = 0;
    for (size_t i = hasBase ? 1 : 0; i < prioritised.size(); ++i) {
      const ModelEntry& e = prioritised[i];
      const float t = scales[e.priority] * e.weight;
      if (!(t > kMinBlendWeight)) continue;
      if (acc == 0) {
        out = e.rotation;
        acc = t;
      } else {
        acc += t;
        out = cQuaternion::Slerp(t / acc, out, e.rotation);
      }
    }
    cQuaternion add;
    // With `additiveAlways` the additive rotation is gathered even if no prioritised input
    // counted, since the base further down still needs it.
    if ((acc > 0 || additiveAlways) && !additive.empty()) {
      for (const ModelEntry& e : additive)
        if (e.weight > kMinBlendWeight) add = Then(Power(e.rotation, e.weight), add);
      out = additiveFirst ? Then(add, out) : Then(out, add);
    }
    float h = 0;
    if (hasBase) {
      h = baseTotal;
      if (h > kMinBlendWeight) {
        cQuaternion b = prioritised[0].rotation;
        // The base takes the additive rotation only under `additiveAlways`; otherwise the slerp
        // pulls the result towards the plain base. An additive rotation with w exactly 1 is
        // skipped.
        if (additiveAlways && add.w != 1.0f) b = additiveFirst ? Then(add, b) : Then(b, add);
        out = acc != 0 ? cQuaternion::Slerp(h / (h + acc), out, b) : b;
      }
    }
    return acc + h > kMinBlendWeight;
  }
};

// ---------------------------------------------------------------- the rig

cQuaternion RotationOf(size_t i) {
  // Axis and angle both change with the index, so mixing up two inputs or their order shows in the
  // result. The constant z of 0.5 keeps the axis from vanishing before it is normalised.
  cVector3 axis(0.3f + 0.2f * float(i), 1.0f - 0.1f * float(i), 0.5f);
  axis.Normalize();
  return cQuaternion::FromAxisAngle(axis, 0.4f + 0.55f * float(i));
}

cQuaternion RotationOf(size_t i, Source source) {
  cQuaternion q = RotationOf(i);
  if (source == kHalfLength) q = cQuaternion(0.5f * q.x, 0.5f * q.y, 0.5f * q.z, 0.5f * q.w);
  return q;
}

cVector3 TranslationOf(size_t i) { return cVector3(float(i), 2 - 0.5f * float(i), 0.3f * float(i) - 1); }

// One input of each outlet (a rotation and a translation driver, or two
// scripted ones) with the owner and entry that give its weight.
struct RigInput {
  // The reference pointers keep the drivers alive, and the two raw pointers are views of the same
  // objects, set for scripted inputs only. The owner sits behind a unique_ptr so that its address,
  // which stored drivers are given, stays fixed.
  In in;
  cJQRefPtr<StubEntry> entry;
  std::unique_ptr<FakeOwner> owner;
  cJQRefPtr<cIChannelDriver> rotation, translation;
  ScriptedDriver* scriptedRotation = nullptr;
  ScriptedDriver* scriptedTranslation = nullptr;

  // Stored drivers get their weight through the owner's entry, scripted ones carry their own, so
  // both places are written. Scripted pointers are set in pairs, which is why testing one is
  // enough.
  void SetWeight(float w) {
    entry->weight = w;
    if (scriptedRotation) scriptedRotation->weight = scriptedTranslation->weight = w;
  }
  // The weight the outlet sees: none without a played entry.
  float Weight() const { return in.source == kIdle ? 0.0f : entry->weight; }
};

// A quaternion and its negative are the same rotation, so the result is flipped onto the side of
// the expected one before the components are compared.
void ExpectRotation(const cQuaternion& got, const cQuaternion& want) {
  const float sign = cQuaternion::Dot(got, want) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(got.x * sign, want.x, 2e-5);
  EXPECT_NEAR(got.y * sign, want.y, 2e-5);
  EXPECT_NEAR(got.z * sign, want.z, 2e-5);
  EXPECT_NEAR(got.w * sign, want.w, 2e-5);
}

}  // namespace

TEST(UberOutletModel, LayoutsMatchThePlainModel) {
  const Layout layouts[] = {
      {"the benchmark's layout: two at 6, one at 2, one additive",
       {{6, 0.4f, 0, false, false, kStored},
        {6, 0.3f, 0, false, false, kStored},
        {2, 1, 0, false, false, kStored},
        {0, 0.5f, 0, true, false, kStored}}},
      {"one level below 1 shares with nothing",
       {{5, 0.5f, 0, false, false, kStored}, {3, 0.25f, 0, true, false, kStored}}},
      {"a full top level ends the pass",
       {{8, 1, 0, false, false, kStored}, {8, 0.6f, 0, false, false, kStoredB}, {1, 1, 0, false, false, kStored}}},
      {"secondary weights, scripted beside stored",
       {{7, 0.3f, 0.4f, false, false, kScripted},
        {7, 0.2f, 0, false, false, kStored},
        {4, 0.6f, 0, false, false, kMirrored},
        {0, 1, 0, false, false, kStored},
        {3, 0.8f, 0, true, false, kScripted},
        {5, 0.4f, 0, true, false, kMirrored}}},
      {"idle and weightless inputs, a cut weight",
       {{8, 0, 0, false, false, kStored},
        {6, 0.5f, 0, false, false, kIdle},
        {6, 0.0005f, 0, false, false, kStored},
        {2, 0.7f, 0, false, false, kStoredB},
        {1, 0.0004f, 0, true, false, kStored},
        {1, 0.9f, 0, true, false, kStored}}},
      {"rotations not of unit length, one additive",
       {{8, 0.5f, 0, false, false, kHalfLength}, {3, 1, 0, false, false, kStored}, {2, 0.8f, 0, true, false, kHalfLength}}},
      {"two additive inputs, one not of unit length",
       {{8, 1, 0, false, false, kStored},
        {2, 0.8f, 0, true, false, kHalfLength},
        {2, 0.3f, 0, true, false, kStored}},
       false},
      {"every level holds an input",
       {{0, 0.9f, 0, false, false, kStored},
        {1, 0.1f, 0, false, false, kStored},
        {2, 0.2f, 0, false, false, kStoredB},
        {3, 0.15f, 0, false, false, kStored},
        {4, 0.1f, 0.05f, false, false, kScripted},
        {5, 0.2f, 0, false, false, kStored},
        {6, 0.05f, 0, false, false, kStored},
        {7, 0.1f, 0, false, false, kStored},
        {8, 0.3f, 0, false, false, kStored}}},
      {"a base input under base weights, additive last",
       {{6, 0.5f, 0, false, true, kStored},
        {6, 0.2f, 0, false, false, kStored},
        {2, 0.6f, 0, false, false, kStored},
        {0, 0.7f, 0, true, false, kStored}},
       false,
       false,
       0.3f,
       0.45f,
       0.2f},
      {"a base input with additive-always and nothing else weighing",
       {{8, 1, 0, false, true, kStored}, {4, 0, 0, false, false, kStored}, {2, 0.6f, 0, true, false, kStored}},
       true,
       true,
       0.8f,
       -1,
       0},
      {"a base input that is not the newest of its level",
       {{5, 0.6f, 0, false, true, kStored},
        {5, 0.3f, 0, false, false, kStoredB},
        {8, 0.2f, 0, false, false, kStored},
        {1, 0.9f, 0, true, false, kStored}},
       true,
       false,
       0.25f,
       0.1f,
       0.5f},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    // Table B gets -1 at level 8 when a layout has none, but then neither the outlet nor the model
    // is given the table. The arrays must outlive the frames because the model keeps pointers to
    // them.
    float tableA[kOutletLevels] = {}, tableB[kOutletLevels] = {};
    tableA[8] = layout.baseA8, tableA[2] = layout.baseA2;
    tableB[8] = layout.baseB8;

    cJQRefPtr<cTransformNode> rotationNode(new cTransformNode()), translationNode(new cTransformNode());
    cJQRefPtr<cChannelUberOutletQ> q(new cChannelUberOutletQ());
    cJQRefPtr<cChannelUberOutletXYZ> t(new cChannelUberOutletXYZ());
    rotationNode->AddExtension(q.get());
    translationNode->AddExtension(t.get());
    q->SetAdditiveFirst(layout.additiveFirst);
    q->SetAdditiveAlways(layout.additiveAlways);
    if (layout.baseA8 >= 0) q->SetBaseWeightsA(tableA);
    if (layout.baseB8 >= 0) q->SetBaseWeightsB(tableB);

    std::vector<RigInput> rig(layout.inputs.size());
    for (size_t i = 0; i < rig.size(); ++i) {
      RigInput& r = rig[i];
      r.in = layout.inputs[i];
      r.entry = new StubEntry("e", nullptr);
      r.owner = std::make_unique<FakeOwner>();
      if (r.in.source != kIdle) r.owner->entry = r.entry.get();
      if (r.in.source == kScripted) {
        r.scriptedRotation = new ScriptedDriver(0, r.in.secondary);
        r.scriptedTranslation = new ScriptedDriver(0, r.in.secondary);
        const cQuaternion rot = RotationOf(i);
        const cVector3 pos = TranslationOf(i);
        const float rv[4] = {rot.x, rot.y, rot.z, rot.w};
        std::copy(rv, rv + 4, r.scriptedRotation->rotation);
        r.scriptedTranslation->translation[0] = pos.x, r.scriptedTranslation->translation[1] = pos.y,
        r.scriptedTranslation->translation[2] = pos.z;
        r.rotation = r.scriptedRotation;
        r.translation = r.scriptedTranslation;
      } else {
        ASSERT_EQ(r.in.secondary, 0.0f) << "stored drivers have no secondary weight";
        cRotationChannelDriver* rd = new cRotationChannelDriver();
        cTranslationChannelDriver* td = new cTranslationChannelDriver();
        r.rotation = rd;
        r.translation = td;
        const sint32 kind = r.in.source == kStoredB ? cChannelDriver::kKindStoredB : cChannelDriver::kKindStored;
        rd->SetKind(kind);
        td->SetKind(kind);
        rd->SetStoredRotation(RotationOf(i, r.in.source));
        td->SetStoredTranslation(TranslationOf(i));
        if (r.in.source == kMirrored) {
          rd->SetMirror(true, 0);
          td->SetMirror(true, 0);
        }
        rd->SetOwnerController(r.owner->Unknown());
        td->SetOwnerController(r.owner->Unknown());
      }
      r.SetWeight(r.in.weight);
      if (r.in.additive) {
        q->AddAdditiveInput(r.rotation.get(), r.in.priority);
        t->AddAdditiveInput(r.translation.get(), r.in.priority);
      } else {
        // The rotation and the translation outlet receive the same priorities and flags in the
        // same order, so one model describes both lists.
        q->AddInput(r.rotation.get(), r.in.priority, r.in.base ? 2 : 0);
        t->AddInput(r.translation.get(), r.in.priority, r.in.base ? 2 : 0);
      }
    }

    // The model in the outlets' order, rebuilt for each frame's weights.
    auto model = [&](bool withoutBase) {
      Model m;
      m.additiveFirst = layout.additiveFirst;
      m.additiveAlways = layout.additiveAlways;
      if (layout.baseA8 >= 0) m.baseA = tableA;
      if (layout.baseB8 >= 0) m.baseB = tableB;
      for (size_t i = 0; i < rig.size(); ++i) {
        const RigInput& r = rig[i];
        ModelEntry e{r.in.priority, r.Weight(), r.in.secondary, RotationOf(i, r.in.source), TranslationOf(i)};
        if (r.in.source == kMirrored) {
          // Mirrored across x: the rotation's y and z and the translation's x change sign.
          e.rotation.y = -e.rotation.y, e.rotation.z = -e.rotation.z;
          e.translation.x = -e.translation.x;
        }
        if (r.in.base) m.hasBase = true;
        Model::Insert(r.in.additive ? m.additive : m.prioritised, e);
      }
      // Mirrors RemoveInput(0) on the outlets, which drops the first entry of the list. In the
      // layout with a base input at 5 and another input at 8 that is the input at 8, not the one
      // flagged as base.
      if (withoutBase && m.hasBase) {
        m.prioritised.erase(m.prioritised.begin());
        m.hasBase = false;
      }
      return m;
    };

    auto frame = [&](sint32 tick, bool withoutBase) {
      SCOPED_TRACE(tick);
      // Values that no input produces are put on the nodes and also used as the model's starting
      // values. When the model returns false they stay as the expectation, so a write by the
      // outlet would be noticed.
      const cVector3 keptT(-7, -7, -7);
      const cQuaternion keptQ = cQuaternion::FromAxisAngle(cVector3(1, 0, 0), 2.5f);
      translationNode->SetTranslation(keptT);
      rotationNode->SetRotation(keptQ);
      t->Apply(tick);
      q->Apply(tick);
      Model m = model(withoutBase);
      cVector3 wantT = keptT;
      cQuaternion wantQ = keptQ;
      // Rotation has to run last: the totals and scales compared below are those of the rotation
      // outlet, and with a base input the two calls use different weight passes.
      m.Translation(wantT);
      m.Rotation(wantQ);
      cRigidTransform local;
      translationNode->GetLocalTransform(local);
      EXPECT_NEAR(local.mvTranslation.x, wantT.x, 2e-5);
      EXPECT_NEAR(local.mvTranslation.y, wantT.y, 2e-5);
      EXPECT_NEAR(local.mvTranslation.z, wantT.z, 2e-5);
      rotationNode->GetLocalTransform(local);
      ExpectRotation(local.mqRotation, wantQ);
      EXPECT_NEAR(q->GetTotalWeight(), m.total, 1e-5);
      EXPECT_NEAR(q->GetBaseTotal(), m.baseTotal, 1e-5);
      for (sint32 l = 0; l < kOutletLevels; ++l) EXPECT_NEAR(q->GetLevelScales()[l], m.scales[l], 1e-5) << l;
    };

    // Frames with changing weights: nothing of an earlier frame may stay.
    frame(0, false);
    // Even inputs grow by a quarter and odd ones halve. The first layout's weights become 0.5,
    // 0.15, 1.25 and 0.25, so level 2 now exceeds 1 and its scale is 0.35 / 1.25 = 0.28.
    for (size_t i = 0; i < rig.size(); ++i) rig[i].SetWeight(rig[i].in.weight * (i % 2 ? 0.5f : 1.25f));
    frame(1, false);
    for (size_t i = 0; i < rig.size(); ++i) rig[i].SetWeight(rig[i].in.weight);
    frame(2, false);
    // The same index is removed from both outlets to keep them matched with the one model. The
    // weights are those of the previous frame, so any difference comes from the missing entry.
    if (q->HasBaseInput()) {
      q->RemoveInput(0);
      t->RemoveInput(0);
      ASSERT_FALSE(q->HasBaseInput());
      EXPECT_EQ(q->GetBaseTotal(), 0.0f);
      frame(3, true);
    }

    while (q->InputCount()) q->RemoveInput(0);
    while (q->AdditiveInputCount()) q->RemoveAdditiveInput(0);
    while (t->InputCount()) t->RemoveInput(0);
    while (t->AdditiveInputCount()) t->RemoveAdditiveInput(0);
    // The extensions are taken off after the inputs, so no driver still refers to an outlet when
    // the rig and the nodes go away.
    rotationNode->RemoveExtension(q.get());
    translationNode->RemoveExtension(t.get());
  }
}
