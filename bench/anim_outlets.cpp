// Uber outlets per frame: 2,000 rotation and 2,000 translation outlets on
// transform nodes, each with three inputs on two priority levels (two at 6
// weighing 0.4 and 0.3, one at 2 weighing 1) and one additive input of 0.5,
// all stored-value channel drivers owned by a controller node that plays an
// entry. Each frame runs the weight pass, the blends and the node writes.
// Beside it a plain loop doing the same level scales, weighted slerps and
// sums on flat arrays. Goal: the outlets within 2x of the plain loop, and no
// allocation per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "JQBenchAllocCount.h"
#include "anim/data/ChannelUberOutlet.h"
#include "anim/tests/choreo_fakes.h"

namespace {

constexpr int kOutlets = 2000;

// A controller node that plays one entry (only what the drivers ask).
class PlayingNode final : public cIAnimControllerNode {
 public:
  explicit PlayingNode(cIChoreoEntry* e) : entry(e) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != kIIDAnimControllerNode) return false;
    *out = static_cast<cIAnimControllerNode*>(this);
    return true;
  }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void UpdateNode(sint32) override {}
  void ShiftTime(sint32) override {}
  void SetPlayedEntry(cIChoreoEntry* e) override { entry = e; }
  void SetLayer(sint32) override {}
  void SetOwnerObject(cIChoreoController*) override {}
  cIChannelDriver* GetJoint(sint32) override { return nullptr; }
  void AddJoint(cIChannelDriver*) override {}
  void InsertJoint(cIChannelDriver*) override {}
  void RemoveJointAt(sint32) override {}
  bool Bind() override { return true; }
  void Unbind(bool) override {}
  cIChoreoEntry* GetPlayedEntry() override { return entry; }
  cIChoreoController* GetOwnerObject() override { return nullptr; }
  sint32 GetLayer() override { return 0; }
  sint32 IndexOfJoint(cIChannelDriver*) override { return -1; }
  sint32 GetJointCount() override { return 0; }
  sint32 GetClassConstant() override { return 0; }
  cIChoreoEntry* entry;
};

constexpr float kWeights[4] = {0.4f, 0.3f, 1.0f, 0.5f};
constexpr sint32 kPriorities[3] = {6, 6, 2};

struct sRig {
  std::vector<cJQRefPtr<animtest::StubEntry>> entries;
  std::vector<PlayingNode> owners;
  std::vector<cJQRefPtr<cTransformNode>> nodes;
  std::vector<cJQRefPtr<cChannelUberOutletQ>> rotations;
  std::vector<cJQRefPtr<cChannelUberOutletXYZ>> translations;
  std::vector<cJQRefPtr<cChannelDriver>> drivers;
  // Flat copies for the plain loop: four values per outlet.
  std::vector<cQuaternion> flatRotations;
  std::vector<cVector3> flatTranslations;

  sRig() {
    for (float w : kWeights) {
      entries.push_back(cJQRefPtr<animtest::StubEntry>(new animtest::StubEntry("e", nullptr)));
      entries.back()->weight = w;
    }
    owners.reserve(4);
    for (auto& e : entries) owners.emplace_back(e.get());
    for (int i = 0; i < kOutlets; ++i) {
      cJQRefPtr<cTransformNode> rn(new cTransformNode()), tn(new cTransformNode());
      cJQRefPtr<cChannelUberOutletQ> q(new cChannelUberOutletQ());
      cJQRefPtr<cChannelUberOutletXYZ> t(new cChannelUberOutletXYZ());
      rn->AddExtension(q.get());
      tn->AddExtension(t.get());
      for (int k = 0; k < 4; ++k) {
        const float a = 0.001f * float(i) + 0.3f * float(k);
        const cQuaternion rot = cQuaternion::FromAxisAngle(cVector3(0, 0.6f, 0.8f), a);
        const cVector3 pos(a, 1 - a, 0.5f * a);
        cRotationChannelDriver* rd = new cRotationChannelDriver();
        cTranslationChannelDriver* td = new cTranslationChannelDriver();
        drivers.emplace_back(rd);
        drivers.emplace_back(td);
        rd->SetKind(1);
        td->SetKind(1);
        rd->SetStoredRotation(rot);
        td->SetStoredTranslation(pos);
        rd->SetOwnerController(&owners[size_t(k)]);
        td->SetOwnerController(&owners[size_t(k)]);
        if (k < 3) {
          q->AddInput(rd, kPriorities[k], 0);
          t->AddInput(td, kPriorities[k], 0);
        } else {
          q->AddAdditiveInput(rd, 0);
          t->AddAdditiveInput(td, 0);
        }
        flatRotations.push_back(rot);
        flatTranslations.push_back(pos);
      }
      nodes.push_back(rn);
      nodes.push_back(tn);
      rotations.push_back(q);
      translations.push_back(t);
    }
  }
};

sRig& Rig() {
  static sRig* rig = new sRig();
  return *rig;
}

void BM_Outlets(benchmark::State& state) {
  sRig& rig = Rig();
  sint32 tick = 0;
  for (auto _ : state) {
    const long before = gAllocations.load();
    for (int i = 0; i < kOutlets; ++i) {
      rig.rotations[size_t(i)]->Apply(tick);
      rig.translations[size_t(i)]->Apply(tick);
    }
    state.counters["allocs/frame"] = double(gAllocations.load() - before);
    ++tick;
  }
  benchmark::DoNotOptimize(rig.nodes[0].get());
}
BENCHMARK(BM_Outlets)->Unit(benchmark::kMicrosecond);

// The same arithmetic on flat arrays: level 6 reaches 0.7 (scale 1, the
// rest 0.3 goes to level 2 whose reach 1 ends the pass with scale 0.3), a
// weighted slerp/average of the three, then the additive input.
void BM_PlainLoop(benchmark::State& state) {
  sRig& rig = Rig();
  std::vector<cQuaternion> outRot(kOutlets);
  std::vector<cVector3> outPos(kOutlets);
  for (auto _ : state) {
    float w[3];
    for (int k = 0; k < 3; ++k) w[k] = float(*(volatile const float*)&kWeights[k]);
    float remaining = 1, total = 0;
    const float reach6 = w[0] + w[1];
    const float scale6 = remaining;
    total += reach6;
    remaining *= 1 - reach6;
    const float scale2 = remaining / w[2];
    total += std::min(w[2], 1.0f);
    const float t[3] = {scale6 * w[0], scale6 * w[1], scale2 * w[2]};
    const float add = kWeights[3];
    for (int i = 0; i < kOutlets; ++i) {
      const cQuaternion* r = &rig.flatRotations[size_t(i) * 4];
      const cVector3* p = &rig.flatTranslations[size_t(i) * 4];
      cQuaternion q = r[0];
      float acc = t[0];
      cVector3 v = p[0] * t[0];
      for (int k = 1; k < 3; ++k) {
        acc += t[k];
        q = cQuaternion::Slerp(t[k] / acc, q, r[k]);
        v += p[k] * t[k];
      }
      v = v * (1.0f / acc) + p[3] * add;
      const float theta = std::acos(r[3].w) * add;
      const float s = std::sin(theta) / std::sqrt(1 - r[3].w * r[3].w);
      cQuaternion powered(r[3].x * s, r[3].y * s, r[3].z * s, std::cos(theta));
      powered.Combine(q);
      outRot[size_t(i)] = powered;
      outPos[size_t(i)] = v;
    }
    benchmark::DoNotOptimize(outRot.data());
    benchmark::DoNotOptimize(outPos.data());
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
