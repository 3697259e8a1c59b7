/*
 * Keeps the timed animation entries of one scene node and drives them, together with the
 * controllers, bone controllers and outlets that work on them, through one pass per tick. AddEntry
 * tells the controllers of each newcomer; Update then runs controllers, entries, bone controllers
 * and outlets in that order and finally drops the finished entries. Calls to these objects may
 * change the queue's lists, so loops go by index and positions are looked up again after a call.
 * The lists own references to their objects, except the active outlets, which borrow theirs from
 * the processor list. Root anchoring depends on RefreshRootBones, which in turn needs the bone map
 * that RebuildBoneMap fills.
 */
#include "anim/runtime/ChoreoQueue.h"

#include <algorithm>
#include <cmath>

#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/BoneNameHash.h"
#include "framework/core/JQString.h"
#include "scenegraph/core/SGDataListValue.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/nodes/TextOutput.h"

namespace {

// Bucket counts of the bone map: 50 asked gives the first, and the map
// grows to the next when its elements outnumber its buckets.
constexpr uint32 kBucketSizes[] = {53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593, 49157, 98317, 196613};

// The base and delta strings name whole data list extensions on a node; the other three name
// values looked up inside them.
constexpr const char* kMorphBase = "IKTargetMorphBase";
constexpr const char* kMorphDelta = "IKTargetMorphDelta";
constexpr const char* kMorphName = "IKTargetMorphName";
constexpr const char* kMorphTranslation = "IKTargetMorphBoneTranslation";
constexpr const char* kMorphRotation = "IKTargetMorphBoneRotation";

cRigidTransform Inverted(cRigidTransform t) {
  t.Invert();
  return t;
}

// a first, then b.
cRigidTransform Then(cRigidTransform a, const cRigidTransform& b) {
  a.Concatenate(b);
  return a;
}

// A null extension gives null, so search results can be passed in unchecked.
cDataListExtension* AsDataList(cINodeExtension* extension) { return dynamic_cast<cDataListExtension*>(extension); }

// The ordered insert of the choreography lists: behind the last element
// whose key is not above the new one.
template <class T, class tKey>
void InsertOrdered(std::vector<T*>& list, T* object, tKey key) {
  // With keys 1, 3, 3, 5 and a new 3, the scan steps back over 5 only and inserts at index 3. Keys
  // are compared only at insertion: an object whose key changes later keeps its old place.
  const auto value = key(object);
  size_t at = list.size();
  while (at > 0 && value < key(list[at - 1])) --at;
  list.insert(list.begin() + at, object);
}

}  // namespace

cChoreoQueue::cChoreoQueue() : mBuckets(kBucketSizes[0]) {}

cChoreoQueue::~cChoreoQueue() {
  // Must run while mpManager is still set, because emptying the queue also takes it off the
  // manager's lists.
  Clear(true);
  // The manager keeps a plain pointer: it must not reach this queue again.
  if (mpManager) std::exchange(mpManager, nullptr)->ForgetQueue(this);
  mMorphTargetNodes.clear();
  mBuckets.clear();
  // A bone controller still bound leaves its queue as it goes: the list is
  // taken out first so that its removal finds nothing to erase.
  std::vector<cIBoneController*> postProcessors;
  postProcessors.swap(mPostProcessors);
  for (cIBoneController* object : postProcessors) object->Release();
  mpMorphWeights.Clear();
}

bool cChoreoQueue::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDChoreoQueue) {
    *out = static_cast<cIChoreoQueue*>(this);
    // The caller receives a counted reference and has to release it.
    AddRef();
    return true;
  }
  return cExtension::QueryInterface(iid, out);
}

cTransformNode* cChoreoQueue::OwnerTransformNode() { return dynamic_cast<cTransformNode*>(GetOwner()); }

cCompositionTreeNode* cChoreoQueue::OwnerTreeNode() { return dynamic_cast<cCompositionTreeNode*>(GetOwner()); }

// ---------------------------------------------------------------- lifetime

void cChoreoQueue::Clear(bool all) {
  // With all false, attachments and controllers stay. Entries go before controllers, so that the
  // controllers still hear of every removal and can drop the nodes they made. Bone controllers are
  // not touched in either case.
  if (all)
    while (!mAttachments.empty()) RemoveAttachmentAt(0);
  RemoveAllEntries();
  if (all)
    while (!mControllers.empty()) RemoveControllerAt(0);
  RemoveAllProcessors(true);
  RemoveAllMorphWeights();
  ClearBoneMap();
  mpRootBone.Clear();
  mpRootRotNode.Clear();
}

void cChoreoQueue::SetAnimManager(cIAnimManager* manager) {
  // Setting the same manager again skips the farewell but still notes the queue.
  if (mpManager && mpManager != manager) mpManager->ForgetQueue(this);
  mpManager = manager;
  if (mpManager) mpManager->NoteQueue(this);
}

void cChoreoQueue::AddAttachment(cIJQUnknown* object) {
  if (!object) return;
  object->AddRef();
  mAttachments.push_back(object);
}

// ---------------------------------------------------------------- the pass

void cChoreoQueue::Update(sint32 tick, bool secondary, bool runProcessors, bool finishPass, sint32) {
  // A secondary pass updates the controllers and can apply the active outlets, but leaves entries,
  // bone controllers and the billboard to the full pass. Without active outlets it has nothing to
  // do.
  if (secondary && mActive.empty()) return;
  if (!mEntries.empty()) {
    // Controllers, again while they add entries.
    for (;;) {
      // If a round starts with 2 entries and ends with 3, all controllers run again; the loop ends
      // once a round leaves the count no higher. Only the net count matters, so one entry added
      // and one removed in the same round ends it.
      const size_t before = mEntries.size();
      for (size_t i = 0; i < mControllers.size(); ++i) {
        // The reference keeps the controller alive until its Update returns, even if that call
        // takes it out of the list.
        cJQRefPtr<cIChoreoController> controller(mControllers[i]);
        controller->Update(tick);
      }
      if (mEntries.size() <= before) break;
    }
    if (!secondary) {
      // By index, re-reading the count: entries added meanwhile run too.
      for (size_t i = 0; i < mEntries.size(); ++i) {
        cJQRefPtr<cIChoreoEntry> entry(mEntries[i]);
        entry->Update(tick);
      }
      for (size_t i = 0; i < mPostProcessors.size(); ++i) {
        cJQRefPtr<cIBoneController> object(mPostProcessors[i]);
        object->Update(tick);
      }
    }
    if (runProcessors) {
      cIChoreoIKController* ik = nullptr;
      // FindController hands out a reference, released below. The marks are cleared before the
      // outlets run, so that solves from an earlier pass do not count for this one.
      if (FindController(kIIDChoreoIKController, reinterpret_cast<void**>(&ik), 0) && ik) {
        ik->ResetChainSolves();
        ik->Release();
      }
      // Both lists are sorted by depth, so outlets with a smaller depth are applied first.
      std::vector<cIChannelUberOutlet*>& list = secondary ? mActive : mProcessors;
      for (size_t i = 0; i < list.size(); ++i) {
        cJQRefPtr<cIChannelUberOutlet> outlet(list[i]);
        outlet->Apply(tick);
      }
    }
    if (finishPass) {
      // Freezing comes first so that an entry which finished in this tick is removed in the same
      // pass.
      FreezeFinishedEntries();
      RemoveFrozenEntries();
    }
  }
  // Outside the entry test, so the text is also refreshed when the queue is empty.
  if (mnBillboardMode != 0 && !secondary)
    if (cCompositionTreeNode* owner = OwnerTreeNode()) UpdateAnimBillboard(owner, kAnimBillboardName);
}

void cChoreoQueue::ShiftTime(sint32 delta) {
  // Entries, controllers and bone controllers each keep their own times; all must move by the same
  // delta or they fall out of step.
  for (size_t i = 0; i < mEntries.size(); ++i) mEntries[i]->ShiftTime(delta);
  for (size_t i = 0; i < mControllers.size(); ++i) mControllers[i]->ShiftTime(delta);
  for (size_t i = 0; i < mPostProcessors.size(); ++i) mPostProcessors[i]->ShiftTime(delta);
}

// ---------------------------------------------------------------- entries

void cChoreoQueue::AnchorEntry(cIChoreoEntry* entry, const cRigidTransform& world, const cRigidTransform& rootLocal) {
  cCompositionTreeNode* reference = entry->GetReferenceNode();
  if (!reference) return;
  cRigidTransform referenceWorld;
  reference->GetWorldTransform(referenceWorld);
  // Places the offset on the reference node and expresses the result relative to the owner. With
  // translations only, offset 1, reference at 10 and owner at 4 give 1 + 10 - 4 = 7.
  const cRigidTransform anchor = Then(Then(*entry->GetOffsetTransform(), referenceWorld), Inverted(world));
  entry->SetAnchorTransform(anchor);
  // The same displacement rewritten for the root bone's frame: out of that frame, through the
  // anchor, and back into it.
  entry->SetRootAnchorTransform(Then(Then(rootLocal, anchor), Inverted(rootLocal)));
}

void cChoreoQueue::AddEntry(cIChoreoEntry* entry) {
  if (!entry) return;
  // The anchor is computed from where the owner and root bone stand now. Without a root bone or a
  // reference node the entry keeps the anchors it came with.
  if (mpRootBone && entry->GetReferenceNode())
    if (cCompositionTreeNode* owner = OwnerTreeNode()) {
      cRigidTransform world, rootLocal;
      owner->GetWorldTransform(world);
      mpRootBone->GetLocalTransform(rootLocal);
      AnchorEntry(entry, world, rootLocal);
    }
  // List 0 holds queues that have entries, so only the step from empty to one entry enlists the
  // queue.
  if (mEntries.empty() && mpManager) mpManager->ListQueue(this, 0);
  entry->AddRef();
  mEntries.push_back(entry);
  // Set before the controllers are told, so that they can already reach the queue through the
  // entry.
  entry->SetQueue(this);
  // A controller told of the newcomer may have removed it again: the ones
  // after it are then not told of an entry that is already gone.
  for (size_t i = 0; i < mControllers.size() && IndexOfEntry(entry) >= 0; ++i) mControllers[i]->OnEntry(entry, true);
}

void cChoreoQueue::DetachEntry(cIChoreoEntry* entry) {
  // The controllers are told while the entry still has its queue and reference node. Resetting the
  // offset afterwards lets go of that node. The list slot and its reference are left to the
  // caller.
  for (size_t i = 0; i < mControllers.size(); ++i) mControllers[i]->OnEntry(entry, false);
  entry->SetQueue(nullptr);
  entry->SetOffset(cRigidTransform(), nullptr);
}

void cChoreoQueue::RemoveAllEntries() {
  const bool had = !mEntries.empty();
  // An entry added while the others are detached (by a controller told of a
  // removal) is detached too before the list is let go: none leaves still
  // naming this queue or with controllers keeping nodes for it. Each round
  // takes the list's entries not yet detached (one per slot, so an entry
  // held twice is detached twice), from the last to the first.
  std::vector<cIChoreoEntry*> detached;
  for (;;) {
    // Example: A, B, A are all taken in the first round. If detaching B makes a controller add C,
    // the next round cancels three slots against the detached list and leaves only C.
    std::vector<cIChoreoEntry*> left = detached, round;
    for (cIChoreoEntry* entry : mEntries) {
      const auto seen = std::find(left.begin(), left.end(), entry);
      if (seen != left.end())
        left.erase(seen);
      else
        round.push_back(entry);
    }
    if (round.empty()) break;
    for (size_t i = round.size(); i-- > 0;) {
      detached.push_back(round[i]);
      // A controller may already have removed and released this entry, so the pointer is only
      // compared until it is found in the list again.
      if (IndexOfEntry(round[i]) >= 0) DetachEntry(round[i]);
    }
  }
  std::vector<cIChoreoEntry*> entries;
  // Swapped out first, so that anything a Release sets off sees an empty queue.
  entries.swap(mEntries);
  for (cIChoreoEntry* entry : entries) entry->Release();
  if (had && mpManager)
    for (sint32 list = 1; list >= 0; --list)
      if (mpManager->IndexOfListedQueue(this, list) != -1) mpManager->UnlistQueue(this, list);
}

void cChoreoQueue::RemoveFrozenEntries() {
  const bool had = !mEntries.empty();
  for (size_t i = mEntries.size(); i-- > 0;) {
    // Detaching may shrink the list by more than one. If 5 entries drop to 2 while i is 4, indices
    // 3 and 2 are skipped and the walk goes on at 1.
    if (i >= mEntries.size()) continue;
    cIChoreoEntry* entry = mEntries[i];
    if (!entry->IsFrozen()) continue;
    DetachEntry(entry);
    // Looked up again because the controllers may have moved or removed the entry.
    const sint32 at = IndexOfEntry(entry);
    if (at >= 0) EraseAt(mEntries, at);
  }
  if (had && mEntries.empty() && mpManager) mpManager->UnlistQueue(this, 0);
}

void cChoreoQueue::FreezeFinishedEntries() {
  // Nothing is taken out here; RemoveFrozenEntries does that afterwards.
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i]->IsFinished()) mEntries[i]->Freeze();
}

// ---------------------------------------------------------------- controllers

void cChoreoQueue::AddController(cIChoreoController* controller) {
  if (!controller) return;
  controller->AddRef();
  // Lower priority values are updated first, and equal ones in the order they were added. Entries
  // already queued are not announced to the newcomer here.
  InsertOrdered(mControllers, controller, [](cIChoreoController* c) { return c->GetPriority(); });
  controller->SetQueue(this);
}

void cChoreoQueue::RemoveControllerAt(sint32 index) {
  cIChoreoController* controller = At(mControllers, index);
  if (!controller) return;
  // The controller lets go of the queue while the list still holds its reference. That call may
  // change the list, hence the second lookup.
  controller->SetQueue(nullptr);
  const sint32 at = IndexOfController(controller);
  if (at >= 0) EraseAt(mControllers, at);
}

bool cChoreoQueue::FindController(uint32 iid, void** out, sint32 firstIndex) {
  // A negative firstIndex starts at 0. The reference in out belongs to the caller.
  for (size_t i = size_t(std::max<sint32>(firstIndex, 0)); i < mControllers.size(); ++i)
    if (mControllers[i]->QueryInterface(iid, out)) return true;
  return false;
}

void cChoreoQueue::AddPostProcessor(cIBoneController* object) {
  if (!object) return;
  object->AddRef();
  // Unlike controllers and outlets, these run simply in the order they were added.
  mPostProcessors.push_back(object);
}

// ---------------------------------------------------------------- processors

void cChoreoQueue::InsertProcessorOrdered(std::vector<cIChannelUberOutlet*>& list, cIChannelUberOutlet* outlet) {
  InsertOrdered(list, outlet, [](cIChannelUberOutlet* o) { return o->GetDepth(); });
}

void cChoreoQueue::AddProcessor(cIChannelUberOutlet* outlet) {
  if (!outlet) return;
  outlet->AddRef();
  InsertProcessorOrdered(mProcessors, outlet);
  // The key is the address of the cIChoreoQueue base, so whoever reads it must cast back to
  // exactly that type.
  outlet->SetOwnerKey(reinterpret_cast<uintptr_t>(static_cast<cIChoreoQueue*>(this)));
}

void cChoreoQueue::RemoveProcessorAt(sint32 index) {
  cIChannelUberOutlet* outlet = At(mProcessors, index);
  if (!outlet) return;
  // The active list holds no reference of its own, so the outlet must leave it before EraseAt can
  // drop the last one.
  DeactivateProcessor(outlet);
  outlet->SetOwnerKey(0);
  const sint32 at = IndexOfProcessor(outlet);
  if (at >= 0) EraseAt(mProcessors, at);
}

void cChoreoQueue::LeaveList1() {
  // The check is needed because RemoveAllEntries may already have taken the queue off list 1.
  if (mpManager && mpManager->IndexOfListedQueue(this, 1) != -1) mpManager->UnlistQueue(this, 1);
}

void cChoreoQueue::RemoveAllProcessors(bool detachFromNodes) {
  // Emptied in one go, so the queue leaves list 1 once and the DeactivateProcessor calls below
  // find nothing to do.
  if (!mActive.empty()) {
    mActive.clear();
    LeaveList1();
  }
  while (!mProcessors.empty()) {
    if (detachFromNodes)
      if (cINodeExtension* extension = mProcessors.front()->GetExtension())
        if (cObjectGraphNode* owner = extension->GetOwner()) {
          // The outlet holds its node: when that is the last hold (a bone
          // that left the skeleton), taking the outlet off would end the
          // node in the middle of its own RemoveExtension.
          cJQRefPtr<cObjectGraphNode> held(owner);
          owner->RemoveExtension(extension);
        }
    RemoveProcessorAt(0);
  }
}

void cChoreoQueue::ActivateProcessor(cIChannelUberOutlet* outlet) {
  if (!outlet) return;
  // List 1 holds queues with active outlets; only the first activation enlists the queue. No
  // reference is taken, so the outlet should already be among the processors.
  if (mpManager && mActive.empty()) mpManager->ListQueue(this, 1);
  InsertProcessorOrdered(mActive, outlet);
}

void cChoreoQueue::DeactivateProcessor(cIChannelUberOutlet* outlet) {
  for (size_t i = mActive.size(); i-- > 0;) {
    if (mActive[i] != outlet) continue;
    mActive.erase(mActive.begin() + i);
    if (mActive.empty()) LeaveList1();
    return;
  }
}

// ---------------------------------------------------------------- morph weights

void cChoreoQueue::SetMorphWeight(const char* name, float weight, bool apply) {
  if (!name) name = "";
  if (!mpMorphWeights) {
    mpMorphWeights.Attach(NewDataListValue());
    mpMorphWeights->SetList();
  }
  const sint32 index = mpMorphWeights->IndexOfChildByName(name);
  if (index < 0) {
    cDataListValue* child = NewDataListValue();
    child->SetName(name);
    child->SetFloat32(weight);
    mpMorphWeights->AddChild(child);
    // The list keeps its own reference to the child; this gives up the one from creation.
    child->Release();
  } else {
    mpMorphWeights->GetChild(uint32(index))->SetFloat32(weight);
  }
  // Passing false lets several weights be set before the nodes are recomputed once.
  if (apply)
    for (size_t i = 0; i < mMorphTargetNodes.size(); ++i) UpdateMorphTarget(mMorphTargetNodes[i].get());
}

void cChoreoQueue::RemoveMorphWeight(const char* name) {
  if (!mpMorphWeights) return;
  const sint32 index = mpMorphWeights->IndexOfChildByName(name ? name : "");
  if (index < 0) return;
  // The morph nodes are not recomputed here and keep their pose. Setting a weight to 0 instead
  // brings them back towards the base.
  mpMorphWeights->RemoveChildAt(uint32(index));
  if (mpMorphWeights->GetChildCount() == 0) mpMorphWeights.Clear();
}

void cChoreoQueue::RemoveAllMorphWeights() {
  if (!mpMorphWeights) return;
  for (uint32 i = mpMorphWeights->GetChildCount(); i-- > 0;) mpMorphWeights->RemoveChildAt(i);
  mpMorphWeights.Clear();
}

bool cChoreoQueue::GetMorphWeight(const char* name, float* weight) {
  // On failure weight is left as it was; a null weight just asks whether the name is present.
  if (!mpMorphWeights) return false;
  const sint32 index = mpMorphWeights->IndexOfChildByName(name ? name : "");
  if (index < 0) return false;
  if (weight) *weight = mpMorphWeights->GetChild(uint32(index))->GetFloat32();
  return true;
}

sint32 cChoreoQueue::MorphWeightCount() { return mpMorphWeights ? sint32(mpMorphWeights->GetChildCount()) : 0; }

void cChoreoQueue::UpdateMorphTarget(cTransformNode* node) {
  if (!node) return;
  cVector3 translation;
  cQuaternion rotation = cQuaternion::Identity();
  bool applied = false;
  for (cINodeExtension* extension = FindDataListExtension(node, kMorphDelta, nullptr); extension;
       extension = FindDataListExtension(node, kMorphDelta, extension)) {
    cDataListExtension* delta = AsDataList(extension);
    if (!delta) continue;
    cJQString morph;
    float weight = 0.0f;
    // A delta counts only if it names a morph that currently has a weight.
    if (!delta->GetString(kMorphName, morph) || !GetMorphWeight(morph.Data(), &weight)) continue;
    float t[3];
    if (delta->GetVector3f(kMorphTranslation, t)) {
      translation += cVector3(t[0], t[1], t[2]) * weight;
      applied = true;
    }
    float q[4];
    if (delta->GetQuaternionf(kMorphRotation, q)) {
      // q raised to the power of the weight.
      const float half = q[3] > -1.0f && q[3] < 1.0f ? std::acos(q[3]) : 0.0f;
      // A w of 1 or more, or of -1 or less, gives half 0, which avoids an invalid acos and makes
      // the result the identity.
      const float s = std::sin(half);
      const float b = half * weight;
      // Example: a 90 degree turn has half 0.785 and s 0.707. With weight 0.5, b is 0.393 and k is
      // 0.383 / 0.707 = 0.541, which gives a 45 degree turn.
      const float k = s != 0.0f ? std::sin(b) / s : std::sin(b);
      cQuaternion scaled(q[0] * k, q[1] * k, q[2] * k, std::cos(b));
      scaled.Combine(rotation);  // the scaled rotation first, the earlier ones after it
      rotation = scaled;
      applied = true;
    }
  }
  // Without a matching delta the node keeps its present pose. Otherwise the pose is built from the
  // stored base, so repeated calls do not add up.
  if (!applied) return;
  cDataListExtension* base = AsDataList(FindDataListExtension(node, kMorphBase, nullptr));
  if (!base) return;
  cQuaternion rest = cQuaternion::Identity();
  float r[4];
  if (base->GetQuaternionf(kMorphRotation, r)) {
    rest = cQuaternion(r[0], r[1], r[2], r[3]);
    cQuaternion combined = rotation;
    combined.Combine(rest);
    node->SetRotation(combined);
  }
  float t[3];
  if (base->GetVector3f(kMorphTranslation, t)) {
    // Deltas are given in the base's rotated frame. If the base is turned by 180 degrees about z,
    // a delta of (1,0,0) becomes (-1,0,0), and a base translation of (5,0,0) ends at (4,0,0).
    rest.RotateVector(translation);
    node->SetTranslation(translation + cVector3(t[0], t[1], t[2]));
  }
}

// ---------------------------------------------------------------- root bones and anchors

void cChoreoQueue::RefreshRootBones() {
  cTransformNode* owner = OwnerTransformNode();
  if (!owner) return;
  // Reads the bone map, so RebuildBoneMap has to run before this.
  mpRootBone = FindBone(kBoneHashRootTrans);
  if (mpRootBone) {
    mpRootRotNode = FindTransformNodeByName("root_rot", mpRootBone.get(), mnSearchMaskBit);
    // Anchoring needs both bones; an empty mpRootBone tells AddEntry and Reanchor to skip it.
    if (!mpRootRotNode) mpRootBone.Clear();
  }
  owner->GetLocalTransform(mOwnerLocal);
  owner->GetWorldTransform(mOwnerWorld);
}

void cChoreoQueue::SetOwnerTransforms(const cRigidTransform& local, const cRigidTransform& world) {
  // Must come first, because it overwrites both stored transforms with the owner's present ones.
  RefreshRootBones();
  mOwnerLocal = local;
  mOwnerWorld = world;
}

void cChoreoQueue::Reanchor(const cRigidTransform& transform) {
  cTransformNode* owner = OwnerTransformNode();
  if (!owner || !mpRootBone) return;
  cRigidTransform world, rootLocal;
  owner->GetWorldTransform(world);
  mpRootBone->GetLocalTransform(rootLocal);
  for (size_t i = 0; i < mEntries.size(); ++i) AnchorEntry(mEntries[i], world, rootLocal);
  // Gives the root bone the place it would have if the owner stood at the given transform. With
  // translations only, root 1, transform 10 and owner at 8 give 1 + 10 - 8 = 3, which is 11 in the
  // world, as 1 + 10 would be.
  const cRigidTransform moved = Then(rootLocal, Then(transform, Inverted(world)));
  mpRootBone->SetTranslation(moved.mvTranslation);
  if (mpRootRotNode) {
    // Only the translation goes to the root bone; the turn goes to mpRootRotNode. The root bone's
    // unchanged rotation, applied after it, cancels the inverse here, leaving the old rotation
    // followed by that of moved.
    const cQuaternion q = Then(moved, Inverted(rootLocal)).mqRotation;
    cQuaternion rotation = mpRootRotNode->GetLocal().mqRotation;
    rotation.Combine(q);
    mpRootRotNode->SetRotation(rotation);
  }
  owner->GetLocalTransform(mOwnerLocal);
  mOwnerWorld = world;
}

void cChoreoQueue::SetBillboardMode(uint8 mode) {
  mnBillboardMode = mode;
  cCompositionTreeNode* owner = OwnerTreeNode();
  if (!owner) return;
  if (mode == 1) {
    const float background[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    CreateTextOutput(owner, cVector3(0.0f, 0.0f, 3.0f), kAnimBillboardName, 512, 128, background, 20);
  } else {
    RemoveTextOutput(owner, kAnimBillboardName);
  }
}

// ---------------------------------------------------------------- bone map

cChoreoQueue::sBone* cChoreoQueue::FindBoneEntry(uint32 hash) {
  if (mBuckets.empty()) return nullptr;
  // Hash 120 falls in bucket 14 of 53. The returned pointer lies inside the bucket, so it holds
  // only until the map is next changed.
  for (sBone& bone : mBuckets[hash % mBuckets.size()])
    if (bone.hash == hash) return &bone;
  return nullptr;
}

void cChoreoQueue::InsertBone(uint32 hash, cTransformNode* node, cIBoneData* boneData) {
  // A hash already present is overwritten: of two nodes with the same name, the one inserted last
  // wins.
  if (sBone* bone = FindBoneEntry(hash)) {
    bone->node = node;
    bone->boneData = boneData;
    return;
  }
  if (mBuckets.empty()) mBuckets.resize(kBucketSizes[0]);
  // The 54th bone makes 53 buckets grow to 97, and hash 120 then moves from bucket 14 to 23. At
  // the largest size the map stays as it is and its buckets just get longer.
  if (mnBoneCount + 1 > mBuckets.size()) {
    size_t size = mBuckets.size();
    for (uint32 candidate : kBucketSizes)
      if (candidate > size) {
        size = candidate;
        break;
      }
    if (size != mBuckets.size()) {
      std::vector<std::vector<sBone>> grown(size);
      for (auto& bucket : mBuckets)
        for (sBone& bone : bucket) grown[bone.hash % size].push_back(std::move(bone));
      mBuckets.swap(grown);
      // Old cursor positions mean nothing after the move, so a walk in progress would start over.
      mnCursorBucket = 0;
      mnCursorItem = 0;
    }
  }
  sBone bone;
  bone.hash = hash;
  bone.node = node;
  bone.boneData = boneData;
  mBuckets[hash % mBuckets.size()].push_back(std::move(bone));
  ++mnBoneCount;
}

void cChoreoQueue::RebuildBoneMap(bool includeOwner) {
  // Adds to whatever the map holds. Call ClearBoneMap first for a fresh one, or bones that have
  // gone stay in it and morph nodes are listed twice.
  cCompositionTreeNode* owner = OwnerTreeNode();
  if (owner) {
    cNodeRange range;
    owner->GetSubtree(range, false, nullptr);
    for (; !range.AtEnd(); range.Next()) {
      auto* node = dynamic_cast<cTransformNode*>(range.Get());
      if (!node || (node == owner && !includeOwner)) continue;
      cIBoneData* boneData = nullptr;
      if (!node->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&boneData), nullptr))
        boneData = nullptr;
      const char* name = node->GetName();
      if (name && *name) {
        InsertBone(HashNameNoCase(name), node, boneData);
        if (FindDataListExtension(node, kMorphBase, nullptr) && FindDataListExtension(node, kMorphDelta, nullptr))
          mMorphTargetNodes.emplace_back(node);
      }
      // The map took its own reference; this returns the one from FindExtension.
      if (boneData) boneData->Release();
    }
  }
  // Rest values are the pose at this moment, so the skeleton should be at rest when the map is
  // built. A missing head leaves mHeadRest unchanged.
  if (cTransformNode* head = FindBone(kBoneHashHead)) head->GetLocalTransform(mHeadRest);
  for (int i = 0; i < 4; ++i) {
    mSpineRest[i] = cVector3();
    if (cTransformNode* bone = FindBone(kSpineRestHashes[i])) mSpineRest[i] = bone->GetLocal().mqRotation.ToEulerAngles();
  }
}

void cChoreoQueue::ClearBoneMap() {
  // The buckets are emptied but not reduced in number, so a grown map need not grow again.
  for (auto& bucket : mBuckets) bucket.clear();
  mnBoneCount = 0;
  mMorphTargetNodes.clear();
  mnCursorBucket = 0;
  mnCursorItem = 0;
}

cTransformNode* cChoreoQueue::CursorResult(cIBoneData** boneData) {
  // Skip to the next element from the cursor (the current bucket's next
  // item, else the next non-empty bucket).
  while (mnCursorBucket < mBuckets.size() && mnCursorItem >= mBuckets[mnCursorBucket].size()) {
    ++mnCursorBucket;
    mnCursorItem = 0;
  }
  if (mnCursorBucket >= mBuckets.size()) {
    if (boneData) *boneData = nullptr;
    return nullptr;
  }
  sBone& bone = mBuckets[mnCursorBucket][mnCursorItem];
  // Node and bone data are borrowed from the map; callers that keep them must add their own
  // reference.
  if (boneData) *boneData = bone.boneData.get();
  return bone.node.get();
}

cTransformNode* cChoreoQueue::FirstBone(cIBoneData** boneData) {
  mnCursorBucket = 0;
  mnCursorItem = 0;
  return CursorResult(boneData);
}

cTransformNode* cChoreoQueue::NextBone(cIBoneData** boneData) {
  // Past the end the cursor stays put, so further calls keep returning null. The queue has one
  // cursor, so two walks cannot be interleaved.
  if (mnCursorBucket < mBuckets.size()) ++mnCursorItem;
  return CursorResult(boneData);
}

cTransformNode* cChoreoQueue::FindBoneWithData(uint32 hash, cIBoneData** boneData) {
  sBone* bone = FindBoneEntry(hash);
  // Null bone data does not mean the bone is missing: it may be mapped without any, so test the
  // returned node.
  if (boneData) *boneData = bone ? bone->boneData.get() : nullptr;
  return bone ? bone->node.get() : nullptr;
}

cTransformNode* cChoreoQueue::FindBone(uint32 hash) {
  sBone* bone = FindBoneEntry(hash);
  return bone ? bone->node.get() : nullptr;
}

const cVector3* cChoreoQueue::GetSpineRestAngles(sint32 index) {
  return index >= 0 && index < 4 ? &mSpineRest[index] : nullptr;
}

cIJQUnknown* NewChoreoQueue() { return static_cast<cIChoreoQueue*>(new cChoreoQueue()); }
