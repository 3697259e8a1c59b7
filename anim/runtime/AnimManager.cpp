#include "anim/runtime/AnimManager.h"

#include <algorithm>

#include "anim/runtime/ChoreoQueue.h"
#include "scenegraph/core/SGNode.h"

namespace {

void EraseAll(std::vector<cIChoreoQueue*>& list, cIChoreoQueue* queue) {
  list.erase(std::remove(list.begin(), list.end(), queue), list.end());
}

bool Contains(const std::vector<cIChoreoQueue*>& list, cIChoreoQueue* queue) {
  return std::find(list.begin(), list.end(), queue) != list.end();
}

bool ValidList(sint32 list) { return list == 0 || list == 1; }

}  // namespace

bool cAnimManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDAnimManager) {
    *out = static_cast<cIAnimManager*>(this);
    AddRef();
    return true;
  }
  return cExtension::QueryInterface(iid, out);
}

cAnimManager::~cAnimManager() {
  Detach();
  // Queues that were given this manager without being held by it.
  const std::vector<cIChoreoQueue*> noted = mNoted;
  for (cIChoreoQueue* queue : noted)
    if (queue->GetAnimManager() == static_cast<cIAnimManager*>(this)) queue->SetAnimManager(nullptr);
}

bool cAnimManager::Read(cISGResourceReader& in) {
  cSGClassDescriptor own;
  return in.ReadClassDescriptor(own) && ReadBase(in);
}

bool cAnimManager::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(GetClassDescriptor()) && WriteBase(out);
}

void cAnimManager::SetClock(cIAnimClock* clock) {
  if (mpClock) {
    const sint32 index = mpClock->FindListener(this);
    if (index >= 0) mpClock->RemoveListener(index);
  }
  if (clock) clock->AddRef();
  if (mpClock) mpClock->Release();
  mpClock = clock;
  if (mpClock) mpClock->AddListener(this);
}

void cAnimManager::Detach() {
  ProcessPendingRemovals();
  for (cIChoreoQueue* queue : std::vector<cIChoreoQueue*>(mQueues)) MarkQueueForRemoval(queue);
  ProcessPendingRemovals();
  SetClock(nullptr);
  // Last: the node's reference may be the one that keeps this manager alive.
  if (cObjectGraphNode* owner = GetOwner()) owner->RemoveExtension(static_cast<cINodeExtension*>(this));
}

void cAnimManager::Update(bool runProcessors, bool finishPass) {
  // A queue may let go of the last hold on this manager (its node leaving
  // the scene): the manager ends after the pass, not in the middle of it.
  cJQRefPtr<cIAnimManager> self(static_cast<cIAnimManager*>(this));
  if (mpClock) {
    const sint32 t = mpClock->GetTime();
    ++mnPassDepth;
    // By index, re-reading the count: queues listed during the pass are run
    // in it; a queue that goes away leaves an empty slot. Each queue is held
    // through its own update, so that one whose last hold goes from inside
    // it finishes that update before it ends. A queue taken off its list
    // and listed again within the pass sits in a later slot as well: the
    // record of the queues run (which forgets queues that end) keeps it to
    // one update per list and pass.
    mRunInPass.emplace_back();
    for (sint32 list = 0; list < 2; ++list) {
      mRunInPass.back().clear();
      for (size_t i = 0; i < mListed[list].size(); ++i) {
        cJQRefPtr<cIChoreoQueue> queue = mListed[list][i];
        if (!queue || Contains(mRunInPass.back(), queue.get())) continue;
        mRunInPass.back().push_back(queue.get());
        if (list == 0) queue->Update(t, false, runProcessors, finishPass, 0);
        else queue->Update(t, true, runProcessors, false, 0);
      }
    }
    mRunInPass.pop_back();
    --mnPassDepth;
  }
  ProcessPendingRemovals();
}

void cAnimManager::ShiftTime(sint32 delta) {
  // The queues held when the shift begins, each once; a queue's shift may
  // process removals, so one that has left by its turn is passed over and
  // the others keep their turns.
  std::vector<cJQRefPtr<cIChoreoQueue>> held(mQueues.begin(), mQueues.end());
  for (const cJQRefPtr<cIChoreoQueue>& queue : held)
    if (FindQueue(queue.get()) >= 0) queue->ShiftTime(delta);
}

cIChoreoQueue* cAnimManager::GetQueue(sint32 index) {
  return index >= 0 && size_t(index) < mQueues.size() ? mQueues[index] : nullptr;
}

void cAnimManager::AddQueue(cIChoreoQueue* queue) {
  if (!queue) return;
  queue->AddRef();
  mQueues.push_back(queue);
  queue->SetAnimManager(this);
}

void cAnimManager::MarkQueueForRemoval(cIChoreoQueue* queue) {
  if (queue && !Contains(mMarked, queue)) mMarked.push_back(queue);
}

cIChoreoQueue* cAnimManager::GetListedQueue(sint32 index, sint32 list) {
  if (!ValidList(list) || index < 0 || size_t(index) >= mListed[list].size()) return nullptr;
  return mListed[list][index];
}

void cAnimManager::ListQueue(cIChoreoQueue* queue, sint32 list) {
  if (!queue || !ValidList(list)) return;
  EraseAll(mPendingUnlist[list], queue);
  if (IndexOfListedQueue(queue, list) == -1) mListed[list].push_back(queue);
}

void cAnimManager::UnlistQueue(cIChoreoQueue* queue, sint32 list) {
  if (!queue || !ValidList(list)) return;
  if (!Contains(mPendingUnlist[list], queue)) mPendingUnlist[list].push_back(queue);
}

void cAnimManager::DropListed(sint32 list, cIChoreoQueue* queue) {
  if (mnPassDepth == 0) {
    EraseAll(mListed[list], queue);
    return;
  }
  for (cIChoreoQueue*& slot : mListed[list])
    if (slot == queue) slot = nullptr;
}

void cAnimManager::Compact() {
  if (mnPassDepth != 0) return;
  for (auto& list : mListed) EraseAll(list, nullptr);
}

void cAnimManager::ProcessPendingRemovals() {
  for (sint32 list = 1; list >= 0; --list) {
    for (cIChoreoQueue* queue : mPendingUnlist[list]) {
      if (list == 0) DropListed(1, queue);
      DropListed(list, queue);
    }
    mPendingUnlist[list].clear();
  }
  // By index: a queue's Clear may mark or unlist further queues.
  for (size_t i = 0; i < mMarked.size(); ++i) {
    cIChoreoQueue* queue = mMarked[i];
    if (!queue) continue;  // forgotten meanwhile
    DropListed(0, queue);
    DropListed(1, queue);
    queue->AddRef();  // kept alive through the steps below
    queue->Clear(true);
    cINodeExtension* extension = nullptr;
    if (queue->QueryInterface(kIIDExtension, reinterpret_cast<void**>(&extension)) && extension) {
      if (cObjectGraphNode* owner = extension->GetOwner()) owner->RemoveExtension(extension);
      extension->Release();
    }
    if (queue->GetAnimManager() == static_cast<cIAnimManager*>(this)) queue->SetAnimManager(nullptr);
    const sint32 held = FindQueue(queue);
    if (held >= 0) {
      mQueues.erase(mQueues.begin() + held);
      queue->Release();
    }
    // The pending unlists the steps above added concern a queue that has left.
    EraseAll(mPendingUnlist[0], queue);
    EraseAll(mPendingUnlist[1], queue);
    queue->Release();
  }
  mMarked.clear();
  Compact();
}

cCompositionTreeNode* cAnimManager::GetSceneNode() {
  auto* owner = dynamic_cast<cCompositionTreeNode*>(GetOwner());
  if (!owner) return nullptr;
  void* scene = nullptr;
  if (!owner->QueryInterface(kIIDSceneNode, &scene) || !scene) return nullptr;
  // A scene node answers with itself; the caller gets no reference.
  owner->Release();
  return owner;
}

sint32 cAnimManager::FindQueue(cIChoreoQueue* queue) {
  for (size_t i = 0; i < mQueues.size(); ++i)
    if (mQueues[i] == queue) return sint32(i);
  return -1;
}

sint32 cAnimManager::IndexOfListedQueue(cIChoreoQueue* queue, sint32 list) {
  if (!ValidList(list) || !queue) return -1;
  for (size_t i = 0; i < mListed[list].size(); ++i)
    if (mListed[list][i] == queue) return sint32(i);
  return -1;
}

sint32 cAnimManager::GetListedQueueCount(sint32 list) {
  return ValidList(list) ? sint32(mListed[list].size()) : 0;
}

void cAnimManager::NoteQueue(cIChoreoQueue* queue) {
  if (queue && !Contains(mNoted, queue)) mNoted.push_back(queue);
}

void cAnimManager::ForgetQueue(cIChoreoQueue* queue) {
  if (!queue) return;
  EraseAll(mNoted, queue);
  for (auto& run : mRunInPass) EraseAll(run, queue);
  DropListed(0, queue);
  DropListed(1, queue);
  EraseAll(mPendingUnlist[0], queue);
  EraseAll(mPendingUnlist[1], queue);
  // Emptied, not erased: ProcessPendingRemovals may be walking the list.
  for (cIChoreoQueue*& slot : mMarked)
    if (slot == queue) slot = nullptr;
}

cIJQUnknown* NewAnimManager() { return static_cast<cIAnimManager*>(new cAnimManager()); }
cIJQUnknown* NewAnimClock() { return static_cast<cIAnimClock*>(new cAnimClock()); }
