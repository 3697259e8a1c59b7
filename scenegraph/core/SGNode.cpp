/*
 * Implements the nodes of the composition tree: their extension chains and names, their parent and
 * sibling links, the events sent when those links change, filtered walks, storage and cloning.
 * Adding or removing a child sends events from the child to its parent, whose handler marks the
 * affected subtree for the spatial update. Reading rebuilds the tree through the same AddChild and
 * AddExtension calls, so refused links make the read fail. Cloning goes through a context that
 * maps each source to one copy. Ownership runs along first-child and next-sibling references, so
 * relinking code must add a reference before dropping the old one.
 */
#include "scenegraph/core/SGNode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "framework/core/JQAllocator.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGNodeVisitor.h"

// ---------------------------------------------------------------- payloads

bool cGraphConnChangedValue::Assign(const cAttributeValue& other) {
  // The type id is compared before the cast, since the static_cast itself checks nothing. The two
  // node pointers are copied plain, so the payload doesn't keep the nodes alive.
  if (other.GetTypeId() != GetTypeId()) return false;
  const auto& o = static_cast<const cGraphConnChangedValue&>(other);
  mnKind = o.mnKind;
  mpParent = o.mpParent;
  mpChild = o.mpChild;
  mnInterfaceId = o.mnInterfaceId;
  return true;
}

bool cSubordinateListChangedValue::Assign(const cAttributeValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  const auto& o = static_cast<const cSubordinateListChangedValue&>(other);
  mnKind = o.mnKind;
  mnInterfaceId = o.mnInterfaceId;
  return true;
}

// ---------------------------------------------------------------- subtree walks

namespace {

// In a pre-order walk the cursor is the next child still to be entered; in a post-order walk it is
// the child whose subtree is being walked above this entry.
struct sWalkEntry {
  cCompositionTreeNode* node;
  cCompositionTreeNode* cursor;
};
constexpr uint32 kInlineEntries = 16;

// A walk over a subtree: a stack of {node, cursor} whose bottom entry is an
// empty sentinel; the first 16 entries live inside the iterator. The walk
// holds its root; the nodes below are plain pointers (the tree must not
// change under a walk).
class cSubtreeIterator final : public cCompositionTreeIterator {
 public:
  // Because this is noexcept, a null result makes the new expression yield null without running
  // the constructor, so callers can test for it.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

  // The end iterator: the sentinel alone.
  cSubtreeIterator() { Push(nullptr, nullptr); }
  // In post-order, a root A with children B and C first stacks A and B and stops at B; later steps
  // give C, then A. In pre-order the root is tested at once: kSkipSubtree leaves the walk at its
  // end, kSkipNode moves on to the first accepted node below.
  cSubtreeIterator(bool postOrder, cNodeFilter* filter, cCompositionTreeNode* root)
      : mbPostOrder(postOrder), mpFilter(filter), mpRoot(root) {
    if (mpRoot) mpRoot->AddRef();
    Push(nullptr, nullptr);
    if (!root) return;
    if (postOrder) {
      Push(root, root->GetFirstChild());
      Descend();
      if (mnCount > 1 && Test(Top().node) != cNodeFilter::kVisit) StepPostOrder();
    } else {
      const uint32 t = Test(root);
      if (t == cNodeFilter::kSkipSubtree) return;
      Push(root, root->GetFirstChild());
      if (t == cNodeFilter::kSkipNode) StepPreOrder();
    }
    Settle();
  }
  // The entries are pushed one by one, so the copy has a stack of its own and can step
  // independently. Settle is needed because the base part, with mpPeek, starts out null here.
  cSubtreeIterator(const cSubtreeIterator& o) : mbPostOrder(o.mbPostOrder), mpFilter(o.mpFilter), mpRoot(o.mpRoot) {
    if (mpRoot) mpRoot->AddRef();
    for (uint32 i = 0; i < o.mnCount; ++i) Push(o.At(i).node, o.At(i).cursor);
    Settle();
  }

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != 1) return false;
    *out = static_cast<cCompositionTreeIterator*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount == 0) {
      delete this;
      return 0;
    }
    return mnRefCount;
  }
  cCompositionTreeIterator* Clone() override { return new cSubtreeIterator(*this); }
  // Only the top nodes are compared, not the stacks, so a finished walk equals the end iterator
  // whatever its root was.
  bool Equals(cCompositionTreeIterator* other) override { return other && mpPeek == other->Peek(); }
  cCompositionTreeNode* Get() override { return mpPeek; }
  void Next() override {
    // With the sentinel alone the walk is over; returning here keeps the sentinel from being
    // popped.
    if (mnCount <= 1) return;
    if (mbPostOrder)
      StepPostOrder();
    else
      StepPreOrder();
    Settle();
  }

 private:
  ~cSubtreeIterator() override {
    if (mpEntries != mInline) delete[] mpEntries;
    if (mpRoot) mpRoot->Release();
  }
  uint32 Test(cCompositionTreeNode* node) { return mpFilter ? mpFilter->Test(node) : cNodeFilter::kVisit; }
  // The node at the top of the walk, null at the end.
  void Settle() { mpPeek = mnCount > 1 ? Top().node : nullptr; }
  const sWalkEntry& At(uint32 i) const { return mpEntries[i]; }
  sWalkEntry& Top() { return mpEntries[mnCount - 1]; }
  void Push(cCompositionTreeNode* node, cCompositionTreeNode* cursor) {
    // The sentinel takes one inline entry, so 15 levels of nodes fit; the 16th level makes the
    // stack grow to 32 entries.
    if (mnCount == mnCapacity) Grow();
    mpEntries[mnCount++] = {node, cursor};
  }
  void Pop() { --mnCount; }
  // Past the inline entries the stack moves to the heap, doubling.
  void Grow() {
    auto* bigger = new sWalkEntry[mnCapacity * 2];
    for (uint32 i = 0; i < mnCount; ++i) bigger[i] = mpEntries[i];
    // Only a heap array may be deleted; the first array is a member of the iterator.
    if (mpEntries != mInline) delete[] mpEntries;
    mpEntries = bigger;
    mnCapacity *= 2;
  }

  // Takes the next child from the top entry, and pops entries whose children are used up, until a
  // node passes the filter or the sentinel alone is left.
  void StepPreOrder() {
    for (;;) {
      sWalkEntry& top = Top();
      cCompositionTreeNode* c = top.cursor;
      if (!c) {
        Pop();
        if (mnCount <= 1) return;
        continue;
      }
      // The cursor moves on before Push, which may reallocate the stack and leave `top` dangling.
      // It also means that a skipped subtree is simply not pushed.
      top.cursor = c->GetNextSibling();
      const uint32 t = Test(c);
      if (t == cNodeFilter::kSkipSubtree) continue;
      // A kSkipNode node is pushed as well, so the loop goes on into its children without stopping
      // at it.
      Push(c, c->GetFirstChild());
      if (t == cNodeFilter::kVisit) return;
    }
  }
  // While the top node has children and may be entered, push its first child.
  void Descend() {
    // Relies on the top entry's cursor being its first child, which holds because the entries
    // pushed for nodes are given GetFirstChild. A kSkipSubtree node stays on top with its children
    // unentered; the caller tests it again and steps past it.
    for (;;) {
      cCompositionTreeNode* top = Top().node;
      if (!top->HasChildren() || Test(top) == cNodeFilter::kSkipSubtree) return;
      cCompositionTreeNode* first = Top().cursor;
      Push(first, first->GetFirstChild());
    }
  }
  // Leaves the finished node, then either goes down to the first leaf of its next sibling or, when
  // there is none, comes to the parent. A node with children is tested on the way down and again
  // on its own turn, so a filter has to give the same answer both times.
  void StepPostOrder() {
    for (;;) {
      Pop();
      if (mnCount <= 1) return;
      sWalkEntry& top = Top();
      top.cursor = top.cursor ? top.cursor->GetNextSibling() : nullptr;
      if (top.cursor) {
        cCompositionTreeNode* c = top.cursor;
        Push(c, c->GetFirstChild());
        Descend();
      }
      if (Test(Top().node) == cNodeFilter::kVisit) return;
    }
  }

  // Starts at one: the creator holds that reference and hands it over through cNodeRange::Attach.
  uint32 mnRefCount = 1;
  bool mbPostOrder = false;
  // A plain pointer that is used at each step, so the filter must outlive the iterator and its
  // clones. Null accepts all nodes.
  cNodeFilter* mpFilter = nullptr;
  cCompositionTreeNode* mpRoot = nullptr;
  uint32 mnCount = 0;
  uint32 mnCapacity = kInlineEntries;
  sWalkEntry* mpEntries = mInline;
  sWalkEntry mInline[kInlineEntries];
};

// 16 KiB pages (page class 14) of iterator blocks.
cJQBlockPool& IteratorPool() {
  // Never destroyed: ranges may be let go during static destruction.
  static cJQBlockPool* pool = new cJQBlockPool(uint32((sizeof(cSubtreeIterator) + 15) & ~size_t(15)), 14);
  return *pool;
}

void* cSubtreeIterator::operator new(size_t size) noexcept {
  // Blocks have one fixed size, so a larger request is answered with null instead of a block that
  // is too small.
  return size <= sizeof(cSubtreeIterator) ? IteratorPool().Allocate() : nullptr;
}

void cSubtreeIterator::operator delete(void* block) { IteratorPool().Free(block); }

}  // namespace

void cNodeRange::Attach(cCompositionTreeIterator* current, cCompositionTreeIterator* begin,
                        cCompositionTreeIterator* end) {
  // Whatever the range held is released first, so a range can be used for one walk after another.
  Clear();
  mpCurrent = current;
  mpBegin = begin;
  mpEnd = end;
}

void cNodeRange::Clear() {
  for (cCompositionTreeIterator** p : {&mpEnd, &mpBegin, &mpCurrent}) {
    // The slot is cleared before Release, so the range holds no pointer to an iterator that may be
    // gone.
    if (cCompositionTreeIterator* it = *p) {
      *p = nullptr;
      it->Release();
    }
  }
}

// ---------------------------------------------------------------- binding ranges

namespace {

// The base's binding range: nothing to walk, both ends equal at once.
class cEmptyBindingIterator final : public cAttributeBindingIterator {
 public:
  // A new iterator holding one reference for the caller, as every Copy does.
  cAttributeBindingIterator* Copy() override {
    auto* copy = new cEmptyBindingIterator();
    copy->AddRef();
    return copy;
  }
  // The cast gives null for null and for other classes. Two empty iterators are equal wherever
  // they came from, which ends a walk before its first element.
  bool Equals(cAttributeBindingIterator* other) override { return dynamic_cast<cEmptyBindingIterator*>(other); }
  void Get(const char** group, const char** attribute) override {
    if (group) *group = nullptr;
    if (attribute) *attribute = nullptr;
  }
  void Next() override {}
  void Previous() override {}
  void Advance(sint32) override {}
};

}  // namespace

// ---------------------------------------------------------------- object graph

cObjectGraphNode::~cObjectGraphNode() { RemoveAllExtensions(); }

bool cObjectGraphNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDObjectGraphNode) {
    *out = static_cast<cObjectGraphNode*>(this);
    AddRef();
    return true;
  }
  // The pointer handed out is the serializable face, but the reference is counted on the node
  // itself.
  if (iid == kIIDSerializable || iid == kIIDSerializable2) {
    *out = GetPersistObject();
    AddRef();
    return true;
  }
  return cSGObject::QueryInterface(iid, out);
}

bool cObjectGraphNode::IsA(uint32 iid) {
  return iid == kIIDObjectGraphNode || iid == kIIDSerializable || iid == kIIDSerializable2 ||
         iid == kIIDJQAttributeObject || iid == 1;
}

// A name the node already has wins, and the extension is then left alone. Otherwise the
// extension's text becomes the name, and the extension is removed even if its text was empty,
// unless keepWithoutName is set.
void cObjectGraphNode::MigrateLegacyName(bool keepWithoutName) {
  if (mName.IsValid()) return;
  cINameExtension* tag = nullptr;
  if (!FindExtension(kIIDNameExtension, reinterpret_cast<void**>(&tag), nullptr) || !tag) return;
  const char* text = tag->GetTag();
  if (text && *text) mName.Assign(text, true);
  const bool named = mName.IsValid();
  if (named || !keepWithoutName) {
    cINodeExtension* extension = nullptr;
    if (tag->QueryInterface(kIIDExtension, reinterpret_cast<void**>(&extension)) && extension) {
      // FindExtension's reference keeps `tag` alive through the removal, so it is released last.
      RemoveExtension(extension);
      extension->Release();
    }
  }
  tag->Release();
}

void cObjectGraphNode::SetNameHandle(sint32 handle) {
  MigrateLegacyName();
  mName = cNameHandle::FromHandle(handle);
}

void cObjectGraphNode::SetName(const char* text) {
  // Migrating first takes a name extension off a node without a name. If it stayed, clearing the
  // name would not last: the next GetName would bring the extension's text back.
  MigrateLegacyName();
  mName.Release();
  if (text) mName.Assign(text, true);
}

const char* cObjectGraphNode::GetName() {
  MigrateLegacyName();
  if (!mName.IsValid()) return nullptr;
  const char* text = mName.GetString();
  return text && *text ? text : nullptr;
}

sint32 cObjectGraphNode::GetNameHandle() {
  MigrateLegacyName();
  return mName.Get();
}

bool cObjectGraphNode::AddExtension(cINodeExtension* extension) {
  if (!extension || extension->GetOwner() || HasExtension(extension)) return false;
  // This becomes the node's own reference to its new head.
  extension->AddRef();
  extension->SetOwner(this);
  extension->SetNext(mpFirstExtension);  // the extension holds the old head now
  if (mpFirstExtension) mpFirstExtension->Release();
  mpFirstExtension = extension;
  return true;
}

// Unlinks the extension while keeping the rest of the chain referenced throughout.
bool cObjectGraphNode::RemoveExtension(cINodeExtension* extension) {
  if (!extension || !HasExtension(extension)) return false;
  // Keeps the extension alive while the chain's reference to it is dropped, so that its links can
  // still be cleared below.
  extension->AddRef();
  extension->SetOwner(nullptr);
  cINodeExtension* next = extension->GetNext();
  if (mpFirstExtension == extension) {
    // The rest of the chain is so far held only by the extension being removed, so the node takes
    // its own reference before that link is cut.
    if (next) next->AddRef();
    mpFirstExtension = next;
    extension->Release();  // the node's reference to its old head
  } else {
    for (cINodeExtension* e = mpFirstExtension; e; e = e->GetNext()) {
      if (e->GetNext() == extension) {
        e->SetNext(next);
        break;
      }
    }
  }
  // Cut only now, when the node or the previous extension already holds `next`; earlier, this
  // could destroy the rest of the chain.
  extension->SetNext(nullptr);
  extension->Release();
  return true;
}

void cObjectGraphNode::RemoveAllExtensions() {
  while (mpFirstExtension) RemoveExtension(mpFirstExtension);
}

// The start extension itself is tested too. To go on after a hit, pass the hit's GetNext, but
// check it first: null means the head and would start the search over.
bool cObjectGraphNode::FindExtension(uint32 iid, void** out, cINodeExtension* start) {
  if (!out) return false;
  for (cINodeExtension* e = start ? start : mpFirstExtension; e; e = e->GetNext())
    if (e->QueryInterface(iid, out)) return true;
  return false;
}

bool cObjectGraphNode::HasExtension(cINodeExtension* extension) const {
  for (cINodeExtension* e = mpFirstExtension; e; e = e->GetNext())
    if (e == extension) return true;
  return false;
}

void cObjectGraphNode::CopyObjectGraphInto(cObjectGraphNode* target) {
  for (cINodeExtension* e = mpFirstExtension; e; e = e->GetNext()) {
    cINodeExtension* copy = e->Clone();
    if (!copy) continue;
    // Held across AddExtension and released afterwards, which leaves the target with its own
    // reference.
    copy->AddRef();
    target->AddExtension(copy);
    copy->Release();
  }
  target->mName = mName;
}

bool cObjectGraphNode::WriteObjectGraph(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  // The count is stored in front of the references, so this loop and the writing loop must pick
  // extensions by the same test.
  uint32 persistent = 0;
  for (cINodeExtension* e = mpFirstExtension; e; e = e->GetNext())
    if (e->IsPersistent()) ++persistent;
  bool ok = out.WriteClassDescriptor({"cObjectGraphNode", 0, 4}) && out.WriteUint32(persistent);
  for (cINodeExtension* e = mpFirstExtension; ok && e; e = e->GetNext())
    if (e->IsPersistent()) ok = writer->WriteObjectRef(e);
  // No name is stored as an empty text, which ReadObjectGraph turns back into no name.
  const char* name = mName.IsValid() ? mName.GetString() : "";
  return ok && out.WriteCString(name);
}

bool cObjectGraphNode::ReadObjectGraph(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(d) || !in.ReadUint32(count)) return false;
  // Every reference takes at least one byte.
  if (count > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  for (uint32 i = 0; i < count; ++i) {
    cINodeExtension* extension = nullptr;
    if (!reader->ReadReference(kIIDExtension, reinterpret_cast<void**>(&extension))) return false;
    if (!extension) continue;
    // An extension that another node (or this one) holds already is a
    // damaged table of shared objects.
    const bool added = AddExtension(extension);
    // Drops the reference that ReadReference gave; an extension that was added is held by the
    // node.
    extension->Release();
    if (!added) return false;
  }
  std::string name;
  if (!in.ReadString(name)) return false;
  mName.Release();
  if (!name.empty()) mName.Assign(name.c_str(), true);
  // Version 3 and older may carry the name in an extension. WriteObjectGraph stores version 4,
  // which has the name in the record itself.
  if (d.mnVersion <= 3) MigrateLegacyName(true);
  return !in.Failed();
}

// ---------------------------------------------------------------- composition tree

cCompositionTreeNode::~cCompositionTreeNode() {
  while (mpFirstChild) RemoveChild(mpFirstChild);
  // Done while the object is still a composition tree node; the base destructor then finds an
  // empty chain.
  RemoveAllExtensions();
  if (mpNextSibling) std::exchange(mpNextSibling, nullptr)->Release();
}

bool cCompositionTreeNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDCompositionTreeNode) {
    *out = static_cast<cCompositionTreeNode*>(this);
    AddRef();
    return true;
  }
  // No reference is added for this id, so the caller must not release the result.
  if (iid == kIIDCompositionTreeNodeNoRef) {
    *out = static_cast<cCompositionTreeNode*>(this);
    return true;
  }
  return cObjectGraphNode::QueryInterface(iid, out);
}

bool cCompositionTreeNode::IsA(uint32 iid) { return iid == kIIDCompositionTreeNode || cObjectGraphNode::IsA(iid); }

void cCompositionTreeNode::SetMaskBit(uint32 bit, bool on) {
  // The bit number wraps at 32, as in IsMaskBitSet: bit 33 means bit 1. This keeps the shift
  // within the width of the word.
  const uint32 m = 1u << (bit & 31);
  mnMask = on ? (mnMask | m) : (mnMask & ~m);
}

void cCompositionTreeNode::SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  if (mpParent) mpParent->HandleEvent(eventId, p1, p2, this);
  cSGObject::SendEvent(eventId, p1, p2);
}

bool cCompositionTreeNode::SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  // The parent's HandleQuery climbs in the same way, so the listeners nearest the root are asked
  // first. For A above B above C, a query from C goes to A's listeners, then B's, then C's.
  if (mpParent && mpParent->HandleQuery(eventId, p1, p2)) return true;
  return cSGObject::SendQuery(eventId, p1, p2);
}

bool cCompositionTreeNode::HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  return SendQuery(eventId, p1, p2);
}

void cCompositionTreeNode::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  if (eventId != kMsgGraphConnChanged || !p2 || p2->GetTypeId() != kTypeIdGraphConnChangedValue) {
    cSGObject::HandleEvent(eventId, p1, p2, sender);
    return;
  }
  auto* value = static_cast<cGraphConnChangedValue*>(p2);
  // Payloads for another interface, without a child or with a kind other than 0 and 1 are dropped.
  if (value->mnInterfaceId != kIIDCompositionTreeNode || !value->mpChild || value->mnKind > 1) return;
  // This looks upward from the child, so its parent link must be in place for both kinds. That is
  // why AddChild sends the event after linking and RemoveChild before unlinking.
  cCompositionTreeNode* root = FindSpatialUpdateRoot(value->mpChild);
  cPartitionNode* scene = root->GetSceneNode();
  if (value->mnKind == 0) {
    MarkSubtreeConnected(root, scene);
    return;
  }
  // Only the child's subtree leaves. When the child is a bone, the rest of
  // its skeleton stays in the scene: it is marked stale (its bone list loses
  // the bone) and queued again, but keeps its place in the partitions; the
  // leaving subtree, marked first, is passed over by the stale walk.
  MarkSubtreeDisconnected(value->mpChild, scene);
  if (root != value->mpChild) MarkSubtreeStale(root, scene);
}

void cCompositionTreeNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitCompositionTreeNode(this);
}

cPartitionNode* cCompositionTreeNode::GetSceneNode() { return mpParent ? mpParent->GetSceneNode() : nullptr; }

void cCompositionTreeNode::GetChildren(sChildRange& out) const {
  out.current = mpFirstChild;
  out.begin = mpFirstChild;
  out.end = nullptr;
}

void cCompositionTreeNode::GetSubtree(cNodeRange& out, bool postOrder, cNodeFilter* filter) {
  auto* begin = new cSubtreeIterator(postOrder, filter, this);
  // `current` is a separate copy, so stepping it leaves `begin` at the first node. Iterators can
  // be null when the pool has no block left; AtEnd then answers true if `current` or `end` is
  // missing.
  cCompositionTreeIterator* current = begin ? begin->Clone() : nullptr;
  cCompositionTreeIterator* end = new cSubtreeIterator();
  out.Attach(current, begin, end);
}

bool cCompositionTreeNode::AddChild(cCompositionTreeNode* child) {
  if (!child || child == this || child->mpParent || child->mpPrevSibling || child->mpNextSibling) return false;
  // Linking an ancestor below this node would close a cycle, and upward loops such as this one
  // would not end.
  for (cCompositionTreeNode* a = mpParent; a; a = a->mpParent)
    if (a == child) return false;
  cSubordinateListChangedValue before(0);
  HandleEvent(kMsgSubordinateListChanged, 0, &before, this);
  child->SetLink(0, this);
  // The old first child gets the new child's reference before the node drops its own. With B as
  // the only child, adding A takes B's tree references from one to two and back to one.
  child->SetLink(2, mpFirstChild);
  if (mpFirstChild) mpFirstChild->SetLink(1, child);
  child->AddRef();
  if (mpFirstChild) mpFirstChild->Release();  // the child holds it now
  mpFirstChild = child;
  cGraphConnChangedValue connected(0, this, child);
  child->SendEvent(kMsgGraphConnChanged, 0, &connected);
  cSubordinateListChangedValue after(2);
  HandleEvent(kMsgSubordinateListChanged, 0, &after, this);
  return true;
}

bool cCompositionTreeNode::RemoveChild(cCompositionTreeNode* child) {
  if (!child || child->mpParent != this) return false;
  // Keeps the child alive through the handlers and the relinking, even if the tree held its last
  // reference.
  cJQRefPtr<cCompositionTreeNode> held(child);
  cGraphConnChangedValue disconnecting(1, this, child);
  child->SendEvent(kMsgGraphConnChanged, 0, &disconnecting);
  cSubordinateListChangedValue before(1);
  HandleEvent(kMsgSubordinateListChanged, 0, &before, this);
  if (child->mpParent != this) return false;  // a handler moved it already
  // The siblings are read after the events, since a handler may have changed the list.
  cCompositionTreeNode* prev = child->mpPrevSibling;
  cCompositionTreeNode* next = child->mpNextSibling;
  if (mpFirstChild == child) {
    // `next` is held by the child's own link until that is cleared below, so the parent must take
    // its reference first.
    if (next) next->AddRef();
    mpFirstChild = next;
    child->Release();  // the parent's reference
  } else if (prev) {
    // With A, B, C and B leaving, A's link takes a reference to C and drops the one to B; clearing
    // B's link then gives back its reference to C.
    prev->SetLink(2, next);
  }
  if (next) next->SetLink(1, prev);
  child->SetLink(0, nullptr);
  child->SetLink(1, nullptr);
  child->SetLink(2, nullptr);
  // The child may be destroyed here, so nothing below may use it.
  held.Clear();
  cSubordinateListChangedValue after(3);
  HandleEvent(kMsgSubordinateListChanged, 0, &after, this);
  return true;
}

void cCompositionTreeNode::SetLink(uint32 kind, cCompositionTreeNode* node) {
  switch (kind) {
    case 0: mpParent = node; break;
    case 1: mpPrevSibling = node; break;
    case 2:
      if (node == mpNextSibling) break;
      // Added before the old sibling is released, because that sibling's own link may be the only
      // thing holding the new node.
      if (node) node->AddRef();
      if (mpNextSibling) mpNextSibling->Release();
      mpNextSibling = node;
      break;
    default: break;
  }
}

void cCompositionTreeNode::GetAttributeIndexRange(sAttributeBindingRange& out, uint32) {
  out.begin = new cEmptyBindingIterator();
  out.end = new cEmptyBindingIterator();
  // Copy already comes with a reference for the caller, so it is attached and not assigned.
  out.current.Attach(out.begin->Copy());
}

void cCompositionTreeNode::GetLocalTransform(cRigidTransform& out) { out = cRigidTransform(); }

void cCompositionTreeNode::GetWorldTransform(cRigidTransform& out) {
  if (mpParent)
    mpParent->GetWorldTransform(out);
  else
    out = cRigidTransform();
}

void cCompositionTreeNode::ConcatenateLocal(cTransform& out, const cTransform& in) { out = in; }
void cCompositionTreeNode::ConcatenateLocal(cRigidTransform& out, const cRigidTransform& in) { out = in; }
void cCompositionTreeNode::ConcatenateWithLocal(cTransform& out, const cTransform& in) { out = in; }
void cCompositionTreeNode::ConcatenateWithLocal(cRigidTransform& out, const cRigidTransform& in) { out = in; }

void cCompositionTreeNode::UpdateCachedSpatialData(const cRigidTransform&, const sBoneTransform*, uint32) {
  SetMaskBit(kCachedSpatialDataUpdateReqMaskBit, false);
}

cIJQPersistObject* cCompositionTreeNode::GetOwnerResource() {
  cCompositionTreeNode* root = this;
  while (root->mpParent) root = root->mpParent;
  // A root of this class has no owner and answers null; asking itself again would recurse without
  // end. Other nodes pass the question to their root.
  return root == this ? nullptr : root->GetOwnerResource();
}

bool cCompositionTreeNode::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in, reader) && !in.Failed();
}

bool cCompositionTreeNode::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out, writer) && !out.Failed();
}

bool cCompositionTreeNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  return ReadCompositionTree(in, reader);
}

bool cCompositionTreeNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return WriteCompositionTree(out, writer);
}

// The order of descriptor, object graph, child count and child references is the one
// ReadCompositionTree expects.
bool cCompositionTreeNode::WriteCompositionTree(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  uint32 count = 0;
  for (cCompositionTreeNode* c = mpFirstChild; c; c = c->mpNextSibling) ++count;
  bool ok = out.WriteClassDescriptor({"cCompositionTreeNode", 0, 11}) && WriteObjectGraph(out, writer) &&
            out.WriteUint32(count);
  for (cCompositionTreeNode* c = mpFirstChild; ok && c; c = c->mpNextSibling) ok = writer->WriteObjectRef(c->GetSerializable());
  return ok;
}

// For a root with a child and a grandchild the result is 3; with a limit of 2 the walk doesn't
// enter the grandchild and answers 2.
uint32 SubtreeHeight(cCompositionTreeNode* root, uint32 limit) {
  uint32 height = 1, depth = 1;
  cCompositionTreeNode* n = root;
  for (;;) {
    if (n->GetFirstChild() && depth < limit) {
      n = n->GetFirstChild();
      height = std::max(height, ++depth);
      continue;
    }
    // Climbs from a finished branch to the nearest node with a sibling. Stopping at `root` keeps
    // the walk out of the root's own siblings.
    while (n != root && !n->GetNextSibling()) {
      n = n->GetParent();
      --depth;
    }
    if (n == root) return height;
    n = n->GetNextSibling();
  }
}

uint32 SubtreeSize(cCompositionTreeNode* root, uint32 limit) {
  uint32 size = 1;
  cCompositionTreeNode* n = root;
  // Counting stops as soon as the limit is reached, so a result equal to the limit means at least
  // that many nodes.
  while (size < limit) {
    if (n->GetFirstChild()) {
      n = n->GetFirstChild();
      ++size;
      continue;
    }
    while (n != root && !n->GetNextSibling()) n = n->GetParent();
    if (n == root) break;
    n = n->GetNextSibling();
    ++size;
  }
  return size;
}

namespace {
// The budget of the record the thread is reading (records are read on one thread at a time,
// and a dependent's read nests inside the read that names it).
thread_local uint32 tCopiesLeft = 0;
// While this is false Take grants all requests, whatever the counter holds.
thread_local bool tCopyBudgetOpen = false;
}  // namespace

// The outer record's state is saved before it is overwritten, so budgets nest like the reads they
// surround and must be closed in reverse order.
cSGRecordCopyBudget::cSGRecordCopyBudget() : mnSavedLeft(tCopiesLeft), mbSavedOpen(tCopyBudgetOpen) {
  tCopiesLeft = kMaxCopiedNodesPerRecord;
  tCopyBudgetOpen = true;
}

cSGRecordCopyBudget::~cSGRecordCopyBudget() {
  // The outer record goes on with what it had left; copies made by the inner read are not charged
  // to it.
  tCopiesLeft = mnSavedLeft;
  tCopyBudgetOpen = mbSavedOpen;
}

bool cSGRecordCopyBudget::Take(uint32 nodes) {
  if (!tCopyBudgetOpen) return true;
  // Compared before subtracting, so the unsigned counter can't wrap. With 131072 left, taking
  // 100000 leaves 31072; a request for 40000 then fails and still leaves 31072.
  if (nodes > tCopiesLeft) return false;
  tCopiesLeft -= nodes;
  return true;
}

bool cCompositionTreeNode::ReadCompositionTree(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(d) || !ReadObjectGraph(in, reader) || !in.ReadUint32(count)) return false;
  if (count > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  // The level of this node, 1 for a root. At level 510 a child subtree of height 2 ends at level
  // 512 and is accepted; height 3 would reach 513 and is refused.
  uint32 depth = 1;
  for (cCompositionTreeNode* a = mpParent; a; a = a->mpParent) ++depth;
  std::vector<cCompositionTreeNode*> added;
  bool ok = true;
  for (uint32 i = 0; ok && i < count; ++i) {
    cCompositionTreeNode* child = nullptr;
    ok = reader->ReadReference(kIIDCompositionTreeNode, reinterpret_cast<void**>(&child)) && child;
    // Refused: a child that could not be made, one placed elsewhere, this
    // node or one of its ancestors (AddChild), and nesting past the limit.
    ok = ok && depth + SubtreeHeight(child, kMaxStoredNodeDepth + 1) <= kMaxStoredNodeDepth && AddChild(child);
    if (ok) added.push_back(child);
    // Gives back ReadReference's reference for refused children too; an added child is kept alive
    // by the tree.
    if (child) child->Release();
  }
  if (!ok) {
    // Lets go of what this read linked in.
    for (cCompositionTreeNode* child : added) RemoveChild(child);
    in.Fail();
    return false;
  }
  // The cached spatial data isn't part of what was read here, so it is marked as needing an
  // update.
  SetMaskBit(kCachedSpatialDataUpdateReqMaskBit, true);
  return !in.Failed();
}

// ---------------------------------------------------------------- cloning

bool cCompositionTreeNode::Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) {
  if (!out) return false;
  *out = nullptr;
  cJQRefPtr<cCompositionTreeNode> target;
  if (context) {
    // The context may already have made this node's clone for an earlier request; using that one
    // keeps a single copy per source.
    cCompositionTreeNode* clone = nullptr;
    context->GetClone(this, kIIDCompositionTreeNode, reinterpret_cast<void**>(&clone));
    target.Attach(clone);
  } else {
    target = NewEmpty();
  }
  if (!target) return false;
  // Mode 2 stops at the empty node. GetClone relies on this to get a target before its contents
  // are copied.
  if (mode != 2) CopyInto(target.get(), mode, context);
  // QueryInterface adds the caller's reference. If it fails, the local reference is dropped on
  // return and the caller gets nothing.
  return target->QueryInterface(iid, out);
}

void cCompositionTreeNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  CopyObjectGraphInto(target);
  // The copy has made no partitioning request itself, so that bit is not taken over. The stale bit
  // is set so that its spatial data is computed anew.
  target->mnMask = (mnMask & ~(1u << kPartitioningUpdateReqMaskBit)) | (1u << kCachedSpatialDataUpdateReqMaskBit);
  if (mode != 1) return;
  cJQRefPtr<cCloneContext> made;
  if (!context) {
    made = new cCloneContext(this);
    // Registers the copy of the top node, so a later request for this source gets `target` and not
    // a second clone.
    made->SetClone(this, target);
    context = made.get();
  }
  for (cCompositionTreeNode* c = mpFirstChild; c; c = c->mpNextSibling) {
    cCompositionTreeNode* copy = nullptr;
    // The children share the context, so the whole subtree uses one map. A child that can't be
    // cloned is left out and the others still follow.
    if (c->Clone(1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&copy), context) && copy) {
      target->AddChild(copy);
      copy->Release();
    }
  }
}

cCloneContext::cCloneContext(cCompositionTreeNode* root) : mpRoot(root) {
  if (mpRoot) mpRoot->AddRef();
}

cCloneContext::~cCloneContext() {
  for (auto& [source, clone] : mClones) clone->Release();
  if (mpRoot) mpRoot->Release();
}

bool cCloneContext::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDCloneContext) {
    *out = static_cast<cJQUnknown*>(this);
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

void cCloneContext::SetClone(cCompositionTreeNode* source, cCompositionTreeNode* clone) {
  if (!source || !clone) return;
  // Added before the old entry is released, so setting the same clone twice can't destroy it.
  clone->AddRef();
  auto [it, inserted] = mClones.try_emplace(source, clone);
  if (!inserted) {
    it->second->Release();
    it->second = clone;
  }
}

bool cCloneContext::GetClone(cCompositionTreeNode* source, uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  if (!source) return false;
  auto it = mClones.find(source);
  if (it == mClones.end()) {
    bool inside = false;
    // Climbs from the source towards its root; the context's root itself counts as inside.
    for (cCompositionTreeNode* n = source; n && !inside; n = n->GetParent()) inside = n == mpRoot;
    if (!inside) return false;
    cCompositionTreeNode* clone = nullptr;
    // The null context matters: with this one, Clone would call GetClone again for the same source
    // without end. The empty clone can be handed out at once and is filled when CopyInto reaches
    // its source.
    if (!source->Clone(2, kIIDCompositionTreeNode, reinterpret_cast<void**>(&clone), nullptr) || !clone) return false;
    it = mClones.emplace(source, clone).first;  // the context keeps Clone's reference
  }
  return it->second->QueryInterface(iid, out);
}
