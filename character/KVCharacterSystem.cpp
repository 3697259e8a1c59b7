// The character system service: its start and stop, its segment list, and
// the model builds its tick moves on. A build runs through nineteen steps:
// the model root, then per group of part kinds a request of the parts'
// resources, a polling step until they are loaded (or the budget is spent)
// and a settling step after which the parts are applied, and at the end a
// refresh of the materials of every shape the model places.
#include "character/KVCharacterSystem.h"

#include "character/KVCharacterSearch.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/nodes/Shape.h"

// Builds character models step by step on the service tick, from descriptions that callers queue
// under an item number. QueueItem files the description in mDescriptions and a packed state word
// in mQueue; OnTick calls RunStep, which unpacks the word, does one step and packs the next.
// TakeDescription and GetDescription hand the description out and can run the remaining steps at
// once through the same RunStep. A queued build whose description is missing or null simply ends
// as finished. The service also keeps a list of segments, told apart by group id.
uint32 gKVBuildWaitTicks = kBuildWaitTicks;

namespace {

// The part kinds of the five groups of build steps (1-3, 4-6, 7-9, 10-12,
// 13-15), in the order they are requested, loaded and applied.
struct sBuildPartGroup {
  uint32 kinds[2];
  uint32 count;
};
// Step s works on group (s - 1) / 3 in phase (s - 1) % 3: step 11 gives group 3 and phase 1, the
// polling of kinds 0x10 and 8. The zero that fills up a pair is not read, as count ends the loops.
constexpr sBuildPartGroup kBuildPartGroups[] = {{{1, 0}, 1}, {{2, 0}, 1}, {{4, 0}, 1}, {{0x10, 8}, 2}, {{0x20, 0}, 1}};
constexpr uint32 kBuildStepShapes = 16, kBuildStepMaterials = 17, kBuildStepLast = 18;

uint32 BuildState(uint32 step, uint32 category, uint32 counter) {
  // The masks keep a field out of its neighbour: a counter of 255 plus 1 is stored as 0. Steps
  // stay at 18 or below, so a packed state cannot equal kFinished, whose step bits are 255.
  return (step & 0xFF) | ((category & 0xFFFF) << 8) | ((counter & 0xFF) << 24);
}

}  // namespace

cKVCharacterSystem::cKVCharacterSystem() : cJQSystemService(kCharacterSystemService, kCharacterSystemPriority) {
  Clear();
}

cKVCharacterSystem::~cKVCharacterSystem() = default;

bool cKVCharacterSystem::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDCharacterSystem) {
    *out = static_cast<cIKVCharacterSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cKVCharacterSystem::Init() {
  cJQServicePtr<cIJQResourceManager> manager(kResourceManagerService, kIIDResourceManager);
  if (manager) {
    cJQRefPtr<cKVCharacterResourceFactory> factory(new cKVCharacterResourceFactory());
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      manager->RegisterResourceFactory(kClsidCharacterResourceFactory, type, factory.get());
  }
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  return true;
}

bool cKVCharacterSystem::Stop() {
  Clear();
  return true;
}

void cKVCharacterSystem::Clear() {
  CancelBuilds();
  mnEntryCount = 0;
  mSegments.clear();
  mIndex.clear();
  mSorted.clear();
  mTypeEntries.clear();
  mbLoaded = false;
  mbDirty = true;
}

cKVCharacterCatalogEntry* cKVCharacterSystem::FindTypeEntry(uint32 entryType) {
  for (const auto& entry : mTypeEntries)
    if (entry && entry->GetEntryType() == entryType) return entry.get();
  return nullptr;
}

// ---------------------------------------------------------------- segments

bool cKVCharacterSystem::HasSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  // Segments count as the same when their group ids match, so RemoveSegment may drop a different
  // object from the one it was passed.
  for (const auto& s : mSegments)
    if (s->GetGroupId() == segment->GetGroupId()) return true;
  return false;
}

bool cKVCharacterSystem::AddSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  if (!HasSegment(segment)) mSegments.emplace_back(segment);
  return true;
}

bool cKVCharacterSystem::RemoveSegment(cJQDBSegment* segment) {
  if (!segment) return false;
  for (auto it = mSegments.begin(); it != mSegments.end(); ++it) {
    if ((*it)->GetGroupId() == segment->GetGroupId()) {
      mSegments.erase(it);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- builds

void cKVCharacterSystem::CancelBuilds() {
  mQueue.clear();
  mDescriptions.clear();
}

void cKVCharacterSystem::QueueItem(uint32 item, cKVCharacterDescription* description, uint32 category) {
  auto found = mDescriptions.find(item);
  if (found != mDescriptions.end()) {
    // Queueing the same description again must not restart a build that is under way or done. A
    // different one first drops the old queue entry, so an item never has two builds.
    if (found->second.get() == description) return;
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
      if (it->item == item) {
        mQueue.erase(it);
        break;
      }
    }
  }
  mDescriptions[item] = description;
  mQueue.push_back({item, BuildState(0, category, 0), 0});
}

bool cKVCharacterSystem::OnTick() {
  for (size_t i = 0; i < mQueue.size(); ++i) {
    if (mQueue[i].state == kFinished) {
      mQueue.erase(mQueue.begin() + ptrdiff_t(i));
      return true;
    }
    const uint32 step = mQueue[i].state & 0xFF;
    RunStep(mQueue[i]);
    if (mQueue[i].state == kFinished) {
      mQueue.erase(mQueue.begin() + ptrdiff_t(i));
      return true;
    }
    // An unchanged step means the build waited, or did one more shape of the material step, and
    // the next build gets its run too. A changed step ends the tick: if the first build goes from
    // step 2 to 3, the second waits for the next tick.
    if ((mQueue[i].state & 0xFF) != step) return true;
  }
  return true;
}

void cKVCharacterSystem::RunStep(sBuild& build) {
  auto found = mDescriptions.find(build.item);
  if (found == mDescriptions.end() || !found->second) {
    build.state = kFinished;
    return;
  }
  cKVCharacterDescription* d = found->second.get();
  const uint32 step = build.state & 0xFF;
  const uint32 category = (build.state >> 8) & 0xFFFF;
  const uint32 counter = build.state >> 24;
  const uint16 k = uint16(category);
  auto next = [&](uint32 s, uint32 n) { build.state = BuildState(s, category, n); };

  if (step == 0) {
    cCompositionTreeNode* root = nullptr;
    d->CreateModelRoot(&root);
    d->SetModelRoot(root);
    if (root) root->Release();
    next(1, 0);
    return;
  }
  if (step < kBuildStepShapes) {
    const sBuildPartGroup& group = kBuildPartGroups[(step - 1) / 3];
    switch ((step - 1) % 3) {
      case 0:
        for (uint32 i = 0; i < group.count; ++i) d->PrefetchParts(k, group.kinds[i]);
        next(step + 1, 0);
        return;
      case 1: {
        // Every kind is asked, as each load also brings its resources in.
        bool loaded = true;
        for (uint32 i = 0; i < group.count; ++i) loaded = d->LoadParts(k, group.kinds[i]) && loaded;
        // With a budget of 9, ten failed polls raise the counter to 10 and the eleventh moves on
        // regardless, so a resource that never arrives cannot hold up the build for ever.
        if (loaded || counter > gKVBuildWaitTicks) next(step + 1, 0);
        else next(step, counter + 1);
        return;
      }
      default:
        // Settling takes its full count even when the parts loaded at once: ten runs only count
        // and the eleventh applies the parts.
        if (counter <= gKVBuildWaitTicks) {
          next(step, counter + 1);
          return;
        }
        for (uint32 i = 0; i < group.count; ++i) d->ApplyParts(d->GetModelRoot(), k, group.kinds[i], true, 0);
        next(step + 1, 0);
        return;
    }
  }
  if (step == kBuildStepShapes) {
    std::vector<cShape*> placed;
    GatherPlacedShapes(d->GetModelRoot(), placed);
    // The references held here keep the shapes alive between ticks while the material step takes
    // one shape per run.
    std::vector<cJQRefPtr<cShape>>& list = mShapeLists[build.item];
    list.assign(placed.begin(), placed.end());
    build.shapeIndex = 0;
    next(kBuildStepMaterials, 0);
    return;
  }
  if (step == kBuildStepMaterials) {
    std::vector<cJQRefPtr<cShape>>& list = mShapeLists[build.item];
    if (build.shapeIndex >= list.size()) {
      list.clear();
      next(kBuildStepLast, 0);
      return;
    }
    cShape* shape = list[build.shapeIndex++].get();
    if (cGeometryNode* geometry = shape ? shape->GetFirstGeometry() : nullptr) {
      cGeometryNodeRenderData& data = geometry->GetRenderData();
      for (uint32 part = 0; data.GetPart(part); ++part)
        if (const char* name = data.GetPartMaterialName(part)) shape->PrepareMaterials(name);
    }
    next(kBuildStepMaterials, counter + 1);
    return;
  }
  build.state = kFinished;
}

bool cKVCharacterSystem::TakeDescription(uint32 item, cKVCharacterDescription** out, bool finish) {
  if (out) *out = nullptr;
  auto found = mDescriptions.find(item);
  if (found == mDescriptions.end()) return false;
  if (out && found->second) {
    *out = found->second.get();
    (*out)->AddRef();
  }
  bool result = true;
  for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
    if (it->item != item) continue;
    if (it->state != kFinished) {
      if (finish) {
        // With a budget of 0 a polling or settling step passes after at most two runs instead of
        // eleven. The value is put back after the loop because the builds still queued read the
        // same global.
        gKVBuildWaitTicks = 0;
        while (it->state != kFinished) RunStep(*it);
        gKVBuildWaitTicks = kBuildWaitTicks;
      }
      result = it->state == kFinished;
    }
    mQueue.erase(it);
    break;
  }
  mDescriptions.erase(item);
  return result;
}

bool cKVCharacterSystem::GetDescription(uint32 item, cKVCharacterDescription** out, bool finish) {
  if (out) *out = nullptr;
  auto found = mDescriptions.find(item);
  if (found == mDescriptions.end()) return false;
  if (out && found->second) {
    *out = found->second.get();
    (*out)->AddRef();
  }
  for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
    if (it->item != item) continue;
    if (it->state != kFinished) {
      // Unlike in TakeDescription, the unfinished build stays queued and its description stays
      // filed. `out` is already filled here, so a caller that gets false still holds a reference
      // to release.
      if (!finish) return false;
      while (it->state != kFinished) RunStep(*it);
    }
    mQueue.erase(it);
    break;
  }
  return true;
}

bool cKVCharacterSystem::IsBuildDone(uint32 item) {
  for (const sBuild& b : mQueue)
    if (b.item == item) return b.state == kFinished;
  // Filed but no longer queued means finished; an item never queued, or already taken, gives
  // false.
  return mDescriptions.count(item) != 0;
}

cIJQUnknown* KVNewCharacterSystemObject() { return static_cast<cIJQSystemService*>(new cKVCharacterSystem()); }
