// A crowd walking: 100 characters of 60 bones, each following a long
// straight path through a locomotion node (a planned start, two walk cycles
// blended by speed, a stop far ahead), one manager Update per frame. Beside
// it the same characters playing two looping clips blended by weight (the
// crowd frame of the character benchmark), in the same run. Goal: the walk
// within 1.5x of the two-clip frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/runtime/LocomotionClipSet.h"
#include "anim/runtime/LocomotionNode.h"
#include "anim/runtime/Path.h"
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

// The clip's locomotion values: kind, distance covered, pair speed and speed.
void SetLocomotion(cAnimResource* clip, uint32 kind, float distance, float speed) {
  clip->SetMode(kind);
  clip->SetValue3(distance);
  clip->SetValue5(speed);
  clip->SetValue8(speed);
}

struct sWorld {
  cJQCOM com;
  cJQFrameWork framework;
  sWorld() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
  }
};

void World() { static sWorld* world = new sWorld(); (void)world; }

// The characters with their queues and the four controllers, on one manager.
struct sCrowd {
  cJQRefPtr<cAnimManager> manager;
  cJQRefPtr<cAnimClock> clock;
  std::vector<cJQRefPtr<cTransformNode>> characters;
  std::vector<cJQRefPtr<cTransformNode>> bones;
  std::vector<cJQRefPtr<cChoreoQueue>> queues;
  std::vector<cJQRefPtr<cIChoreoEntry>> entries;

  sCrowd() {
    World();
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
      characters.push_back(character);
      queues.push_back(queue);
    }
  }
  void Frame(sint32 tick) {
    clock->Reset(tick);
    manager->Update(true, true);
  }
};

// Two looping clips at weights 0.6 and 0.4 on every character.
struct sClipCrowd : sCrowd {
  cJQRefPtr<cAnimResource> clips[2];
  sClipCrowd() {
    clips[0] = MakeClip(0.0f);
    clips[1] = MakeClip(1.3f);
    for (auto& queue : queues)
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
  }
};

// Every character walks a 100,000-unit straight path at 0.0015 units per
// tick: a start clip, walk cycles of 1.0 and 1.4 units (blended by speed)
// and a stop far beyond the run.
struct sWalkCrowd : sCrowd {
  cJQRefPtr<cAnimResource> clips[4];
  cJQRefPtr<cLocomotionClipSet> set;
  cJQRefPtr<cPath> path;
  sWalkCrowd() {
    const struct {
      uint32 kind;
      float distance, speed, phase;
    } kClips[] = {{6, 1.0f, 0.001f, 0.0f}, {7, 1.0f, 0.001f, 0.3f}, {11, 1.0f, 0.001f, 0.6f}, {11, 1.4f, 0.002f, 0.9f}};
    set = new cLocomotionClipSet();
    for (int k = 0; k < 4; ++k) {
      clips[k] = MakeClip(kClips[k].phase);
      SetLocomotion(clips[k].get(), kClips[k].kind, kClips[k].distance, kClips[k].speed);
      set->AddClip(static_cast<cIAnimResource*>(clips[k].get()), 1.0f);
    }
    path = new cPath();
    path->AddWayPoint({0, 0, 0}, 0, 0);
    path->AddWayPoint({0, 100000.0f, 0}, 0, 0);
    path->SetShaper(cPathShaperLinear::Instance());
    path->Build();
    for (auto& queue : queues) {
      cIChoreoController* locomotion = nullptr;
      queue->FindController(kIIDChoreoLocomotionController, reinterpret_cast<void**>(&locomotion), 0);
      static_cast<cChoreoLocomotionController*>(locomotion)->SetClipSet(set.get());
      locomotion->Release();
      cJQRefPtr<cChoreoPathEntry> walk(static_cast<cChoreoPathEntry*>(
          static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoPathEntry, kIIDChoreoEntry))));
      walk->Release();
      walk->SetPath(path.get());
      walk->SetRatePerTick(0.0015f);
      walk->SetStartTime(0);
      walk->SetUserWord(4);
      queue->AddEntry(walk.get());
      entries.push_back(cJQRefPtr<cIChoreoEntry>(walk.get()));
    }
  }
};

template <class tCrowd>
void RunFrames(benchmark::State& state, tCrowd& crowd) {
  sint32 tick = 0;
  // Past the start clip into the cycles, and the working lists sized.
  for (; tick < 3000; tick += 33) crowd.Frame(tick);
  for (auto _ : state) {
    tick += 33;
    crowd.Frame(tick);
  }
  long entries = 0;
  for (auto& queue : crowd.queues) entries += queue->EntryCount();
  state.counters["entries/character"] = double(entries) / double(crowd.queues.size());
  benchmark::DoNotOptimize(crowd.bones[1]->GetLocal());
}

void BM_TwoClipFrame(benchmark::State& state) {
  static sClipCrowd* crowd = new sClipCrowd();
  RunFrames(state, *crowd);
}
BENCHMARK(BM_TwoClipFrame)->Unit(benchmark::kMicrosecond);

void BM_WalkingFrame(benchmark::State& state) {
  static sWalkCrowd* crowd = new sWalkCrowd();
  RunFrames(state, *crowd);
}
BENCHMARK(BM_WalkingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
