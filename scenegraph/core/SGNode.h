#pragma once
// The two layers every node of the composition tree is made of:
// cObjectGraphNode (extensions, name, the serializable face, cloning and the
// type test; shared with the graph resources) and cCompositionTreeNode
// (parent, siblings and children, the mask word, the tree events, subtree
// iteration, the visitor hook and the transform operations answered as
// identity). A plain cCompositionTreeNode groups nodes without moving them.
//
// Ownership: a parent holds its first child, every child its next sibling;
// parent and previous-sibling links are plain. Nodes are main-thread objects.
#include <unordered_map>
#include <vector>

#include "framework/core/JQNodeIds.h"
#include "math/Transform.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGNodeExtension.h"
#include "scenegraph/core/SGObject.h"
#include "scenegraph/core/SGResource.h"

class cCompositionTreeNode;
class cBoundedNode;
class cPartitionNode;
class cNodeVisitor;
class cCloneContext;

// A tree stored in a record never nests deeper than this; deeper nesting is
// refused when it is read (no walk then recurses without bound).
constexpr uint32 kMaxStoredNodeDepth = 512;
// Levels of the subtree below `root` (1 for a leaf), counting no further than
// `limit`; walked without recursion, so any depth is safe.
uint32 SubtreeHeight(cCompositionTreeNode* root, uint32 limit);
// Nodes of the subtree below `root`, `root` included, counting no further than `limit`.
uint32 SubtreeSize(cCompositionTreeNode* root, uint32 limit);

// The nodes that instances (resource nodes that copy the children of the node they refer to)
// may copy while one record is read. Each copy may itself hold copies, so without a bound a
// record of a few kilobytes could double its tree with every level of instances.
constexpr uint32 kMaxCopiedNodesPerRecord = 1u << 17;
// Opened around the read of one record; a record read while another is being read (a
// dependent) has a budget of its own.
class cSGRecordCopyBudget {
 public:
  cSGRecordCopyBudget();
  ~cSGRecordCopyBudget();
  cSGRecordCopyBudget(const cSGRecordCopyBudget&) = delete;
  cSGRecordCopyBudget& operator=(const cSGRecordCopyBudget&) = delete;
  // Takes `nodes` from the budget of the record being read; false, taking nothing, when
  // fewer are left. Outside a record read there is no budget and every request is granted.
  static bool Take(uint32 nodes);

 private:
  uint32 mnSavedLeft;
  bool mbSavedOpen;
};

// ---- event payloads ----

// "GraphConnChanged": kind 0 connected, 1 about to be disconnected.
class cGraphConnChangedValue final : public cAttributeValue {
 public:
  cGraphConnChangedValue(uint32 kind, cCompositionTreeNode* parent, cCompositionTreeNode* child)
      : mnKind(kind), mpParent(parent), mpChild(child) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdGraphConnChangedValue; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 4 + 2 * sizeof(void*) + 4; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }

  uint32 mnKind;
  cCompositionTreeNode* mpParent;
  cCompositionTreeNode* mpChild;
  uint32 mnInterfaceId = kIIDCompositionTreeNode;
};

// "SubordinateListChanged": kind 0 before add, 2 after add, 1 before remove,
// 3 after remove.
class cSubordinateListChangedValue final : public cAttributeValue {
 public:
  explicit cSubordinateListChangedValue(uint32 kind) : mnKind(kind) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdSubordinateListChangedValue; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 8; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }

  uint32 mnKind;
  uint32 mnInterfaceId = kIIDCompositionTreeNode;
};

// ---- filters, subtree iterators and ranges ----

class cNodeFilter {
 public:
  enum : uint32 { kVisit = 0, kSkipNode = 1, kSkipSubtree = 2 };
  virtual uint32 Test(cCompositionTreeNode* node) = 0;
  virtual ~cNodeFilter() = default;
};

class cCompositionTreeIterator {
 public:
  // Answers 1 only.
  virtual bool QueryInterface(uint32 iid, void** out) = 0;
  virtual uint32 AddRef() = 0;
  virtual uint32 Release() = 0;
  // An independent copy of the whole walk (one reference), null when no block
  // is left.
  virtual cCompositionTreeIterator* Clone() = 0;
  // The same node at the top of both walks (both at the end: equal).
  virtual bool Equals(cCompositionTreeIterator* other) = 0;
  // The current node, null at the end.
  virtual cCompositionTreeNode* Get() = 0;
  virtual void Next() = 0;
  // What Get answers, kept up to date by every iterator class so that the
  // walk's end test and element access need no virtual call.
  cCompositionTreeNode* Peek() const { return mpPeek; }

 protected:
  virtual ~cCompositionTreeIterator() = default;
  cCompositionTreeNode* mpPeek = nullptr;
};

// {current, begin, end}, each held by reference. Walk: until current equals
// end, take current's Get, then current's Next. The tree must not change
// while a walk is under way (the walk holds its root, not the nodes below).
class cNodeRange {
 public:
  cNodeRange() = default;
  cNodeRange(const cNodeRange&) = delete;
  cNodeRange& operator=(const cNodeRange&) = delete;
  ~cNodeRange() { Clear(); }
  // Takes over the references the caller holds.
  void Attach(cCompositionTreeIterator* current, cCompositionTreeIterator* begin, cCompositionTreeIterator* end);
  void Clear();
  // current Equals end (same node at the top of both walks).
  bool AtEnd() const { return !mpCurrent || !mpEnd || mpCurrent->Peek() == mpEnd->Peek(); }
  cCompositionTreeNode* Get() const { return mpCurrent ? mpCurrent->Peek() : nullptr; }
  void Next() {
    if (mpCurrent) mpCurrent->Next();
  }
  cCompositionTreeIterator* GetCurrent() const { return mpCurrent; }
  cCompositionTreeIterator* GetBegin() const { return mpBegin; }
  cCompositionTreeIterator* GetEnd() const { return mpEnd; }

 private:
  cCompositionTreeIterator* mpCurrent = nullptr;
  cCompositionTreeIterator* mpBegin = nullptr;
  cCompositionTreeIterator* mpEnd = nullptr;
};

// The children of a node: current = begin = first child, end = null; walk
// with GetNextSibling.
struct sChildRange {
  cCompositionTreeNode* current = nullptr;
  cCompositionTreeNode* begin = nullptr;
  cCompositionTreeNode* end = nullptr;
};

// Attribute-binding iterators: one element per index of an indexed
// attribute, each naming its binding by a group text and an attribute text.
class cAttributeBindingIterator : public cJQUnknown {
 public:
  // A new iterator at the same place, holding one reference for the caller.
  virtual cAttributeBindingIterator* Copy() = 0;
  virtual bool Equals(cAttributeBindingIterator* other) = 0;
  virtual void Get(const char** group, const char** attribute) = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void Advance(sint32 n) = 0;
};

struct sAttributeBindingRange {
  cJQRefPtr<cAttributeBindingIterator> current;
  cJQRefPtr<cAttributeBindingIterator> begin;
  cJQRefPtr<cAttributeBindingIterator> end;
};

// An entry of the bone list handed to shape reference nodes.
struct sBoneTransform {
  sint32 boneId = 0;
  cRigidTransform world;
};

// ---- the object-graph layer ----

class cObjectGraphNode : public cSGObject {
 public:
  cObjectGraphNode() = default;

  // kIIDObjectGraphNode with the node; kIIDSerializable and kIIDSerializable2
  // with the serializable face; then the attribute-object ids.
  bool QueryInterface(uint32 iid, void** out) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override { return SGObjectGraphInfoTable(); }

  // Mode 0 copies the node alone, 1 the node and its subtree, 2 makes an
  // empty node of the same class; the copy is answered for iid.
  virtual bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) = 0;
  cIJQPersistObject* GetSerializable() { return GetPersistObject(); }
  // The name as the handle's text (a reference added), or none for -1.
  virtual void SetNameHandle(sint32 handle);
  // The text with case kept; null clears the name.
  virtual void SetName(const char* text);
  cINodeExtension* GetFirstExtension() const { return mpFirstExtension; }
  // The extension becomes the head; its owner is this node. An extension
  // that has an owner already is refused.
  virtual bool AddExtension(cINodeExtension* extension);
  // Nothing for an extension that is not in this node's list.
  virtual bool RemoveExtension(cINodeExtension* extension);
  // From start (the head when null) along the chain: the first extension
  // that answers iid (QueryInterface adds the reference).
  virtual bool FindExtension(uint32 iid, void** out, cINodeExtension* start);
  virtual bool IsA(uint32 iid);
  // Null when the node has no name (never an empty text).
  virtual const char* GetName();
  virtual sint32 GetNameHandle();
  bool HasExtension(cINodeExtension* extension) const;

 protected:
  ~cObjectGraphNode() override;
  // Removes every extension (destruction).
  void RemoveAllExtensions();
  // A node without a name takes the text of its name extension and drops
  // the extension (kept when it gives no name and `keepWithoutName`).
  void MigrateLegacyName(bool keepWithoutName = false);
  // The stored object-graph form.
  bool ReadObjectGraph(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteObjectGraph(cISGResourceWriter& out, cIJQPersistWriter* writer);
  // Copies extensions (their clones) and the name into target (clone step a).
  void CopyObjectGraphInto(cObjectGraphNode* target);

  cINodeExtension* mpFirstExtension = nullptr;  // counted
  cNameHandle mName;
};

// ---- the composition-tree layer ----

class cCompositionTreeNode : public cObjectGraphNode {
 public:
  cCompositionTreeNode() = default;

  // kIIDCompositionTreeNode (with a reference), kIIDCompositionTreeNodeNoRef
  // (without), then the object-graph ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override { return SGCompositionTreeInfoTable(); }
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;

  // Events go to the parent first (HandleEvent with this node as sender),
  // then the linked listeners. A query climbs: the parent's HandleQuery
  // answering true answers it; else the listeners answer.
  void SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  bool SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  bool HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  // "ConnectionChanged" as the base; "GraphConnChanged" from a child marks
  // its subtree connected or disconnected.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  void SetMaskBit(uint32 bit, bool on);
  bool IsMaskBitSet(uint32 bit) const { return (mnMask >> (bit & 31)) & 1; }
  uint32 GetMaskBits() const { return mnMask; }

  virtual void Accept(cNodeVisitor* visitor);
  // The parent's scene node; null at a root (a scene node answers itself).
  virtual cPartitionNode* GetSceneNode();
  cCompositionTreeNode* GetParent() const { return mpParent; }
  cCompositionTreeNode* GetPrevSibling() const { return mpPrevSibling; }
  cCompositionTreeNode* GetNextSibling() const { return mpNextSibling; }
  cCompositionTreeNode* GetFirstChild() const { return mpFirstChild; }
  bool HasChildren() const { return mpFirstChild != nullptr; }
  void GetChildren(sChildRange& out) const;
  // A walk over the subtree rooted here, pre-order or post-order, through a
  // filter (null: every node).
  void GetSubtree(cNodeRange& out, bool postOrder, cNodeFilter* filter);
  // The child becomes the first child. Refused (false, nothing sent) for
  // null, a child that has a parent, this node or one of its ancestors.
  virtual bool AddChild(cCompositionTreeNode* child);
  // False and nothing done for a node that is not a child of this one.
  virtual bool RemoveChild(cCompositionTreeNode* child);
  // kind 0 parent, 1 previous sibling (plain), 2 next sibling (counted).
  void SetLink(uint32 kind, cCompositionTreeNode* node);
  // Empty here.
  virtual void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId);

  // Transforms: identity here, the parent's world transform as the world.
  virtual void GetLocalTransform(cRigidTransform& out);
  virtual void GetWorldTransform(cRigidTransform& out);
  virtual sint32 GetBoneId() { return kNoBoneId; }
  // out = local transform followed by in (a plain copy here).
  virtual void ConcatenateLocal(cTransform& out, const cTransform& in);
  virtual void ConcatenateLocal(cRigidTransform& out, const cRigidTransform& in);
  // out = in followed by the local transform (a plain copy here).
  virtual void ConcatenateWithLocal(cTransform& out, const cTransform& in);
  virtual void ConcatenateWithLocal(cRigidTransform& out, const cRigidTransform& in);
  // Clears the stale bit; the bounded layer also stores the world
  // transform; bones reach shape reference nodes only.
  virtual void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount);

  // Serializable face: the class id written in front of the node (a plain
  // node writes its class id there although its header carries 0, so that it
  // reloads), the owning resource (the root's), Read and Write.
  uint32 GetPersistClassId() override { return kClassCompositionTreeNode; }
  cIJQPersistObject* GetOwnerResource() override;
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;
  // The layer chain's stored form through the resource streams; `reader` and
  // `writer` carry the object references.
  virtual bool Read(cISGResourceReader& in, cIJQPersistReader* reader);
  virtual bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer);
  virtual cSGClassDescriptor GetClassDescriptor() const { return {"cCompositionTreeNode", 0, 11}; }

 protected:
  ~cCompositionTreeNode() override;
  bool ReadCompositionTree(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteCompositionTree(cISGResourceWriter& out, cIJQPersistWriter* writer);
  // A new, empty node of the object's own class (clone mode 2).
  virtual cCompositionTreeNode* NewEmpty() { return new cCompositionTreeNode(); }
  // Clone steps a-d: this node's fields into target (each layer calls the
  // layer below first); mode 1 also clones the children.
  virtual void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context);

  cCompositionTreeNode* mpParent = nullptr;
  cCompositionTreeNode* mpPrevSibling = nullptr;
  cCompositionTreeNode* mpNextSibling = nullptr;  // counted
  cCompositionTreeNode* mpFirstChild = nullptr;   // counted
  uint32 mnMask = 0;
};

// ---- cloning ----

class cCloneContext : public cJQUnknown {
 public:
  explicit cCloneContext(cCompositionTreeNode* root);
  ~cCloneContext() override;
  bool QueryInterface(uint32 iid, void** out) override;
  // The clone of a node of the root's subtree, made empty (Clone mode 2) on
  // the first request and kept; out = null for a node outside the subtree.
  bool GetClone(cCompositionTreeNode* source, uint32 iid, void** out);
  // Records the clone of a source (the root's target).
  void SetClone(cCompositionTreeNode* source, cCompositionTreeNode* clone);

 private:
  cCompositionTreeNode* mpRoot;  // counted
  // Source to clone; the context holds a reference to every clone.
  std::unordered_map<cCompositionTreeNode*, cCompositionTreeNode*> mClones{50};
};

// ---- spatial data and partitioning (the bounded layer's operations) ----

// The node whose subtree is refreshed together with this one: the node
// itself unless it lies below a skeleton root (bone id 0) that is not a
// scene node, which it then answers (a plain node too: it carries the bones
// below it).
cCompositionTreeNode* FindSpatialUpdateRoot(cCompositionTreeNode* node);
// After a transform or bone id change.
void InvalidateSpatialData(cCompositionTreeNode* node);
// Queues a bounded node with its scene node (once per stale period).
void RequestPartitioningUpdate(cBoundedNode* node);
void MarkSubtreeStale(cCompositionTreeNode* node, cPartitionNode* scene);
void MarkSubtreeConnected(cCompositionTreeNode* node, cPartitionNode* scene);
void MarkSubtreeDisconnected(cCompositionTreeNode* node, cPartitionNode* scene);
// Recomputes the world transforms of the stale subtree the node is in, from
// its highest stale ancestor.
void UpdateSubtreeSpatialData(cCompositionTreeNode* node);
