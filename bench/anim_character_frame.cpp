// One animation frame of a crowd: 100 characters of 60 bones each (root
// translation and rotation, a chain of spine bones and four limbs), each
// playing two looping clips blended at one priority (weights 0.6 and 0.4).
// A frame is one manager Update: the controllers update their binders, the
// entries advance, the drivers sample their channels and the outlets blend
// and write every bone. Beside it a plain loop samples the same curves,
// blends the two values and writes the results into flat arrays. Goal: the
// runtime within 2.5x of the plain loop, and no allocation per frame
// (counted by the program's operator new).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "JQBenchAllocCount.h"
#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

#include "JQBenchAnimCrowd.h"

namespace {

using namespace nJQBenchCrowd;

struct sCrowd {
  cJQCOM com;
  cJQFrameWork framework;
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<cAnimClock> clock;
  cJQRefPtr<cAnimResource> clips[2];
  std::vector<cJQRefPtr<cTransformNode>> characters;
  std::vector<cJQRefPtr<cTransformNode>> bones;
  std::vector<cJQRefPtr<cChoreoQueue>> queues;
  std::vector<cJQRefPtr<cIChoreoEntry>> entries;
  std::vector<cQuaternion> flatRotations;
  std::vector<cVector3> flatTranslations;

  sCrowd() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    clips[0] = MakeClip(0.0f);
    clips[1] = MakeClip(1.3f);
    manager = new cAnimManager();
    clock = new cAnimClock();
    manager->SetClock(clock.get());
    for (int c = 0; c < kCharacters; ++c) {
      cJQRefPtr<cTransformNode> character = MakeCharacter(bones);
      cJQRefPtr<cChoreoQueue> queue(new cChoreoQueue());
      character->AddExtension(static_cast<cINodeExtension*>(queue.get()));
      manager->AddQueue(queue.get());
      for (uint32 clsid : {kClsidChoreoLocomotionController, kClsidChoreoChannelController,
                           kClsidChoreoIKController, kClsidChoreoClipController}) {
        auto* controller = static_cast<cIChoreoController*>(AnimCreateObject(clsid, kIIDChoreoController));
        queue->AddController(controller);
        controller->Release();
      }
      queue->RebuildBoneMap(false);
      queue->RefreshRootBones();
      for (int k = 0; k < 2; ++k) {
        sClipEntrySettings s;
        s.weight = k == 0 ? 0.6f : 0.4f;
        s.userWord = 4;
        s.loopCount = -1;
        cIChoreoEntry* entry = nullptr;
        CreateClipEntry(&entry, queue.get(), nullptr, nullptr, static_cast<cIAnimResource*>(clips[k].get()), 0, s);
        cJQRefPtr<cIChoreoEntry> held;
        held.Attach(entry);
        entries.push_back(held);
      }
      characters.push_back(character);
      queues.push_back(queue);
    }
    flatRotations.resize(size_t(kCharacters) * kBones);
    flatTranslations.resize(size_t(kCharacters));
  }
};

sCrowd& Crowd() {
  static sCrowd* crowd = new sCrowd();
  return *crowd;
}

void BM_ManagerUpdate(benchmark::State& state) {
  sCrowd& crowd = Crowd();
  sint32 tick = 0;
  // One frame first: the working lists take their size.
  crowd.clock->Reset(tick);
  crowd.manager->Update(true, true);
  long allocations = 0, frames = 0;
  for (auto _ : state) {
    tick += 33;
    const long before = gAllocations.load();
    crowd.clock->Reset(tick);
    crowd.manager->Update(true, true);
    allocations += gAllocations.load() - before;
    ++frames;
  }
  state.counters["allocs/frame"] = frames ? double(allocations) / double(frames) : 0.0;
  benchmark::DoNotOptimize(crowd.bones[1]->GetLocal());
}
BENCHMARK(BM_ManagerUpdate)->Unit(benchmark::kMicrosecond);

// The same curves sampled at the same clip time, blended 0.6 / 0.4 and
// written into flat arrays.
void BM_PlainLoop(benchmark::State& state) {
  sCrowd& crowd = Crowd();
  cISharedChannel* channels[2][kBones];
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < kBones; ++b) channels[k][b] = crowd.clips[k]->GetTarget(0)->GetSharedChannel(uint32(b));
  std::vector<sEulerCache> caches(size_t(kCharacters) * kBones * 2);
  std::vector<sint32> hints(size_t(kCharacters) * kBones * 2 * 4, 0);
  cJQRefPtr<cChannelData> value(new cChannelData());
  value->SetType(ChannelTypeXYZ());
  sint32 tick = 0;
  for (auto _ : state) {
    tick += 33;
    const float time = std::fmod(float(tick), kClipLength);
    for (int c = 0; c < kCharacters; ++c) {
      cVector3 p[2];
      for (int k = 0; k < 2; ++k) {
        channels[k][0]->Evaluate(time, &hints[(size_t(c) * kBones * 2 + size_t(k)) * 4], value.get());
        p[k] = cVector3(value->GetComponent(0), value->GetComponent(1), value->GetComponent(2));
      }
      crowd.flatTranslations[size_t(c)] = p[0] * 0.6f + p[1] * 0.4f;
      for (int b = 1; b < kBones; ++b) {
        float r[2][4];
        for (int k = 0; k < 2; ++k) {
          const size_t slot = (size_t(c) * kBones + size_t(b)) * 2 + size_t(k);
          channels[k][b]->EvaluateCached(time, &hints[slot * 4], &caches[slot], r[k]);
        }
        crowd.flatRotations[size_t(c) * kBones + size_t(b)] =
            cQuaternion::Slerp(0.4f, cQuaternion(r[0][0], r[0][1], r[0][2], r[0][3]),
                               cQuaternion(r[1][0], r[1][1], r[1][2], r[1][3]));
      }
    }
    benchmark::DoNotOptimize(crowd.flatRotations.data());
    benchmark::DoNotOptimize(crowd.flatTranslations.data());
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
