/*
 * Turns the coming and going of choreography entries into animation nodes and drives those nodes.
 * OnEntry checks an entry's kind and contents, makes nodes through MakeNode and hands them to
 * AddChild, which sorts them into mChildren, ties them to the entry and binds them. Update runs
 * them through a counted working list, so children may come and go meanwhile. When an entry
 * leaves, the nodes that play it are unbound and released; look-at entries instead share one node,
 * which goes with the last of them. Pointers in mChildren, mWorking and mItems each own a
 * reference.
 */
#include "anim/runtime/ChoreoController.h"

#include <algorithm>

#include "anim/data/AnimResource.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/runtime/IKChainController.h"
#include "persist/JQPersistResource.h"

namespace {

// A yes-or-no query: the reference a successful query hands out is dropped at once, so the caller
// has nothing to release.
bool Answers(cIJQUnknown* object, uint32 iid) {
  cIJQUnknown* face = JQQuery<cIJQUnknown>(object, iid);
  if (face) face->Release();
  return face != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- base

cChoreoController::~cChoreoController() {
  // mWorking still holds nodes only if the controller dies in the middle of a pass. The children
  // then go through RemoveChildAt, so that each is unbound and loses its owner pointer before this
  // object is gone.
  for (cIAnimControllerNode* n : mWorking) n->Release();
  while (!mChildren.empty()) RemoveChildAt(sint32(mChildren.size()) - 1);
}

bool cChoreoController::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDChoreoController)) return false;
  *out = static_cast<cIChoreoController*>(this);
  AddRef();
  return true;
}

// A count of 0 or 1 both end in deletion, so a new controller that was never referenced can be
// dropped with a single Release. A count of 2 goes to 1 and returns 1.
uint32 cChoreoController::Release() {
  if (mnRefCount < 2) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Callers take the result with Attach, so the reference it carries ends with their scope; AddChild
// adds the separate one that mChildren keeps.
cIAnimControllerNode* cChoreoController::MakeNode(uint32 clsid) {
  return static_cast<cIAnimControllerNode*>(AnimCreateObject(clsid, kIIDAnimControllerNode));
}

// The outermost call fills mWorking from mChildren. A nested call adds what is new, runs the whole
// list from index 0 and empties it, so the outer loop finds size 0 and stops. A child removed
// during the pass stays alive through the reference in mWorking.
void cChoreoController::Update(sint32 tick) {
  if (mWorking.empty()) {
    for (cIAnimControllerNode* n : mChildren) {
      n->AddRef();
      mWorking.push_back(n);
    }
  } else {
    // An update inside an update (through a child): the newcomers join.
    for (cIAnimControllerNode* n : mChildren)
      if (std::find(mWorking.begin(), mWorking.end(), n) == mWorking.end()) {
        n->AddRef();
        mWorking.push_back(n);
      }
  }
  // By index: nodes appended by an inner call are updated too.
  for (size_t i = 0; i < mWorking.size(); ++i) mWorking[i]->UpdateNode(tick);
  // Emptied keeping its capacity, so that a steady pass allocates nothing.
  while (!mWorking.empty()) {
    cIAnimControllerNode* n = mWorking.back();
    // The node leaves the list before its reference is dropped, so code run by Release can't find
    // it there.
    mWorking.pop_back();
    n->Release();
  }
  // Set after the nodes have run: a node that asks for the last update time inside UpdateNode
  // still gets that of the previous finished pass.
  mnLastUpdateTime = tick;
}

void cChoreoController::ShiftTime(sint32 delta) {
  for (size_t i = 0; i < mChildren.size(); ++i) mChildren[i]->ShiftTime(delta);
  // kTimeMin means no update yet and has to survive the shift; adding to it would turn it into an
  // ordinary tick.
  if (mnLastUpdateTime != kTimeMin) mnLastUpdateTime += delta;
}

// Returns the first match in class constant order, which matters when an entry has several
// children, as with the channel binders. The pointer is borrowed. A null entry finds the first
// child that plays none.
cIAnimControllerNode* cChoreoController::FindChildByKey(cIChoreoEntry* entry) {
  for (cIAnimControllerNode* n : mChildren)
    if (n->GetPlayedEntry() == entry) return n;
  return nullptr;
}

cIAnimControllerNode* cChoreoController::GetChild(sint32 index) {
  return index >= 0 && size_t(index) < mChildren.size() ? mChildren[size_t(index)] : nullptr;
}

bool cChoreoController::AddChild(cIAnimControllerNode* node, cIChoreoEntry* entry) {
  if (!node) return false;
  const sint32 key = node->GetClassConstant();
  // The search runs from the back and stops at the first key that is not larger, so equals keep
  // their order of arrival. With keys 1, 3, 3 a new 3 goes to index 3 and a new 2 to index 1.
  size_t at = mChildren.size();
  while (at > 0 && key < mChildren[at - 1]->GetClassConstant()) --at;
  node->AddRef();
  mChildren.insert(mChildren.begin() + std::ptrdiff_t(at), node);
  // Owner and entry are set before Bind, so that Bind can already use them. If Bind returns false
  // the node still remains a child; the caller decides what to do.
  node->SetOwnerObject(this);
  node->SetPlayedEntry(entry);
  return node->Bind();
}

void cChoreoController::RemoveChildAt(sint32 index) {
  cIAnimControllerNode* node = GetChild(index);
  if (!node) return;
  // Keeps the node alive through the calls below, even if one of them causes the list's own
  // reference to be released.
  cJQRefPtr<cIAnimControllerNode> held(node);
  node->Unbind(false);
  node->SetOwnerObject(nullptr);
  node->SetPlayedEntry(nullptr);
  // The index is looked up again because Unbind and the setters may have changed the list. If the
  // node is no longer there, its list reference went with that other removal and must not be
  // released twice.
  const sint32 at = IndexOfChild(node);
  if (at < 0) return;
  mChildren.erase(mChildren.begin() + at);
  node->Release();
}

void cChoreoController::RemoveAllChildren() {
  while (!mChildren.empty()) RemoveChildAt(0);
}

bool cChoreoController::OnEntry(cIChoreoEntry* entry, bool added) {
  if (added) return false;
  // Runs downwards so that a removal doesn't move the children still to be checked. The size is
  // tested again each time, since RemoveChildAt may take out more than one child by way of Unbind.
  // The result is true even when nothing matched.
  for (sint32 i = sint32(mChildren.size()) - 1; i >= 0; --i)
    if (size_t(i) < mChildren.size() && mChildren[size_t(i)]->GetPlayedEntry() == entry) RemoveChildAt(i);
  return true;
}

// A negative firstIndex counts as 0. On success the caller owns the reference taken by
// QueryInterface and has to release it.
bool cChoreoController::FindChild(uint32 iid, void** out, sint32 firstIndex) {
  for (size_t i = size_t(std::max<sint32>(firstIndex, 0)); i < mChildren.size(); ++i)
    if (mChildren[i]->QueryInterface(iid, out)) return true;
  return false;
}

sint32 cChoreoController::IndexOfChild(cIAnimControllerNode* node) {
  for (size_t i = 0; i < mChildren.size(); ++i)
    if (mChildren[i] == node) return sint32(i);
  return -1;
}

// ---------------------------------------------------------------- locomotion

cChoreoLocomotionController::~cChoreoLocomotionController() {
  for (cIJQUnknown* item : mItems) item->Release();
}

bool cChoreoLocomotionController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChoreoLocomotionController) {
    *out = static_cast<cIChoreoController*>(this);
    AddRef();
    return true;
  }
  return cChoreoController::QueryInterface(iid, out);
}

// The same object may be added twice; each place in the list then owns its own reference, and
// IndexOfItem reports the first.
void cChoreoLocomotionController::AddItem(cIJQUnknown* item) {
  if (!item) return;
  item->AddRef();
  mItems.push_back(item);
}

void cChoreoLocomotionController::RemoveItemAt(sint32 index) {
  if (index < 0 || size_t(index) >= mItems.size()) return;
  cIJQUnknown* item = mItems[size_t(index)];
  mItems.erase(mItems.begin() + index);
  item->Release();
}

cIJQUnknown* cChoreoLocomotionController::GetItem(sint32 index) const {
  return index >= 0 && size_t(index) < mItems.size() ? mItems[size_t(index)] : nullptr;
}

sint32 cChoreoLocomotionController::IndexOfItem(cIJQUnknown* item) const {
  for (size_t i = 0; i < mItems.size(); ++i)
    if (mItems[i] == item) return sint32(i);
  return -1;
}

bool cChoreoLocomotionController::OnEntry(cIChoreoEntry* entry, bool added) {
  if (!added) return cChoreoController::OnEntry(entry, added);
  // Only an entry of kind 2 that answers the path interface and has a path gets a node. The result
  // of AddChild is not passed on, so true means that a node was made, not that it was bound.
  if (!entry || entry->GetKind() != 2) return false;
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(entry, kIIDChoreoPathEntry));
  if (!path || !path->GetPath()) return false;
  cJQRefPtr<cIAnimControllerNode> node;
  node.Attach(MakeNode(kClsidLocomotionNode));
  if (!node) return false;
  AddChild(node.get(), entry);
  return true;
}

// ---------------------------------------------------------------- channels

bool cChoreoChannelController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChoreoChannelController) {
    *out = static_cast<cIChoreoController*>(this);
    AddRef();
    return true;
  }
  return cChoreoController::QueryInterface(iid, out);
}

bool cChoreoChannelController::OnEntry(cIChoreoEntry* entry, bool added) {
  if (!added) return cChoreoController::OnEntry(entry, added);
  if (!entry || entry->GetKind() != 1 || !entry->GetClip()) return false;
  cJQRefPtr<cIAnimResource> clip;
  clip.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!clip) return false;
  // Signed counts let the remainder below fall under zero instead of wrapping round to a huge
  // number.
  const sint32 a = sint32(clip->CountBoneTargets());
  const sint32 b = sint32(clip->CountTargetsOfKind(kTargetKindNodeGroup));
  const sint32 n = sint32(clip->GetTargetCount());
  // One binder per group of targets present, 0 meaning none needed. With 10 targets, 6 of them
  // bones and 1 a node group, 3 remain and all three binders are made; with 7 targets nothing
  // remains and the attribute binder is left out.
  const uint32 classes[3] = {a >= 1 ? kClsidBoneChannelBinder : 0, b > 0 ? kClsidNodeGroupChannelBinder : 0,
                             n - a - b > 0 ? kClsidAttributeChannelBinder : 0};
  bool made = false;
  for (uint32 clsid : classes) {
    if (!clsid) continue;
    cJQRefPtr<cIAnimControllerNode> node;
    node.Attach(MakeNode(clsid));
    // A class that can't be made is skipped and the others still get their nodes; a single node is
    // enough for a true result.
    if (!node) continue;
    AddChild(node.get(), entry);
    made = true;
  }
  return made;
}

// ---------------------------------------------------------------- IK

bool cChoreoIKController::QueryInterface(uint32 iid, void** out) {
  // The own id hands out the cIChoreoIKController base, whose address can differ from the
  // cIChoreoController one given for the base ids. The caller must use the pointer as the
  // interface it asked for.
  if (out && iid == kIIDChoreoIKController) {
    *out = static_cast<cIChoreoIKController*>(this);
    AddRef();
    return true;
  }
  return cChoreoController::QueryInterface(iid, out);
}

void cChoreoIKController::Update(sint32 tick) {
  // Runs before the base fills mWorking, so that children with layer 0 are not updated once more.
  Cleanup();
  cChoreoController::Update(tick);
}

// Reaches children added with a null entry, as OnEntry does for the look-at node. Chains made for
// a clip carry their entry and are passed over.
void cChoreoIKController::ResetChainSolves() {
  for (cIAnimControllerNode* n : mChildren)
    if (!n->GetPlayedEntry())
      if (cIIKChainController* chain = JQQuery<cIIKChainController>(n, kIIDIKChainController)) {
        chain->ResetSolveTimes();
        chain->Release();
      }
}

void cChoreoIKController::Cleanup() {
  for (sint32 i = sint32(mChildren.size()) - 1; i >= 0; --i) {
    if (size_t(i) >= mChildren.size()) continue;
    cIAnimControllerNode* node = mChildren[size_t(i)];
    if (node->GetLayer() != 0) continue;
    cJQRefPtr<cIIKChainController> chain;
    chain.Attach(JQQuery<cIIKChainController>(node, kIIDIKChainController));
    if (chain) {
      using tGet = cIChannelUberOutlet* (cIIKChainController::*)();
      using tSet = void (cIIKChainController::*)(cIChannelUberOutlet*);
      // Getter and setter pairs let one loop treat the position, pole and rotation outlets alike.
      const std::pair<tGet, tSet> outlets[3] = {
          {&cIIKChainController::GetPositionOutlet, &cIIKChainController::SetPositionOutlet},
          {&cIIKChainController::GetPoleOutlet, &cIIKChainController::SetPoleOutlet},
          {&cIIKChainController::GetRotationOutlet, &cIIKChainController::SetRotationOutlet}};
      for (const auto& [get, set] : outlets) {
        cIChannelUberOutlet* outlet = (chain.get()->*get)();
        if (!outlet) continue;
        // The owner key is taken to be the queue that lists the outlet, or null; a key of another
        // type would break this cast. The outlet leaves the queue's processors before the chain
        // gives it up.
        if (auto* queue = reinterpret_cast<cIChoreoQueue*>(outlet->GetOwnerKey())) {
          const sint32 index = queue->IndexOfProcessor(outlet);
          if (index != -1) queue->RemoveProcessorAt(index);
        }
        (chain.get()->*set)(nullptr);
      }
    }
    RemoveChildAt(i);
  }
}

bool cChoreoIKController::OnEntry(cIChoreoEntry* entry, bool added) {
  if (!entry) return false;
  const bool lookAt = Answers(entry, kIIDChoreoLookAtEntry);
  if (!added) {
    // Removes the chains that play this entry. The look-at node is not touched by it, since it was
    // added with a null entry, and is handled below.
    cChoreoController::OnEntry(entry, added);
    if (lookAt) {
      cILookAtController* node = nullptr;
      if (FindChild(kIIDLookAtController, reinterpret_cast<void**>(&node), 0) && node) {
        const sint32 index = node->IndexOfLookEntry(entry);
        if (index != -1) node->RemoveLookEntry(index);
        // The shared node goes once its last look-at entry has left. The reference from FindChild
        // keeps it valid until the Release below.
        if (node->LookEntryCount() == 0) {
          cIAnimControllerNode* child = nullptr;
          for (cIAnimControllerNode* n : mChildren)
            if (Answers(n, kIIDLookAtController)) child = n;
          if (child) RemoveChildAt(IndexOfChild(child));
        }
        node->Release();
      }
    }
    Cleanup();
    return true;
  }
  if (lookAt) {
    cILookAtController* node = nullptr;
    if (!FindChild(kIIDLookAtController, reinterpret_cast<void**>(&node), 0) || !node) {
      cJQRefPtr<cIAnimControllerNode> made;
      made.Attach(MakeNode(kClsidLookAtController));
      if (!made) return false;
      // The chain is cleared before AddChild, because AddChild already binds the node.
      if (cIKChainController* chain = AsIKChainController(made.get())) chain->SetChain(nullptr);
      AddChild(made.get(), nullptr);
      // Takes a reference just as FindChild does, so that both ways reach the single Release below
      // with one to give back.
      node = JQQuery<cILookAtController>(made.get(), kIIDLookAtController);
      if (!node) return false;
    }
    node->AddLookEntry(entry);
    node->Release();
    ResetChainSolves();
    return true;
  }
  if (entry->GetKind() != 1 || !entry->GetClip()) return false;
  cJQRefPtr<cIAnimResource> clip;
  clip.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!clip) return false;
  bool made = false;
  for (uint32 t = 0; t < clip->GetTargetCount(); ++t) {
    cIAnimTarget* target = clip->GetTarget(t);
    // One chain controller is made for each bone target that has IK chains: 5 targets of which 2
    // qualify give two nodes, both playing this entry.
    if (target->GetIKChainCount() == 0 || !target->IsBoneTarget()) continue;
    cJQRefPtr<cIAnimControllerNode> node;
    node.Attach(MakeNode(kClsidIKChainController));
    if (!node) continue;
    if (cIKChainController* chain = AsIKChainController(node.get())) chain->SetChain(nullptr);
    AddChild(node.get(), entry);
    made = true;
  }
  if (made) ResetChainSolves();
  return made;
}

// ---------------------------------------------------------------- clip events

bool cChoreoClipController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDChoreoClipController) {
    *out = static_cast<cIChoreoController*>(this);
    AddRef();
    return true;
  }
  return cChoreoController::QueryInterface(iid, out);
}

bool cChoreoClipController::OnEntry(cIChoreoEntry* entry, bool added) {
  if (!added) return cChoreoController::OnEntry(entry, added);
  if (!entry || (entry->GetKind() != 1 && entry->GetKind() != 2)) return false;
  cIJQUnknown* resource = entry->GetClip();
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(JQQuery<cIChoreoPathEntry>(entry, kIIDChoreoPathEntry));
  // For a path entry the path replaces the clip in the test, so one that has a clip but no path
  // makes no node.
  if (path) resource = path->GetPath();
  if (!resource) return false;
  cJQRefPtr<cIAnimControllerNode> node;
  node.Attach(MakeNode(kClsidClipEventController));
  if (!node) return false;
  AddChild(node.get(), entry);
  return true;
}

cIJQUnknown* NewChoreoLocomotionController() {
  return static_cast<cIChoreoController*>(new cChoreoLocomotionController());
}
cIJQUnknown* NewChoreoChannelController() { return static_cast<cIChoreoController*>(new cChoreoChannelController()); }
// The cast settles which of the class's two interface bases the returned pointer goes through.
cIJQUnknown* NewChoreoIKController() { return static_cast<cIChoreoController*>(new cChoreoIKController()); }
cIJQUnknown* NewChoreoClipController() { return static_cast<cIChoreoController*>(new cChoreoClipController()); }
