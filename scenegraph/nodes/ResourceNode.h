#pragma once
// cResourceNode ("_cres"): a reusable piece of composition tree (a model's
// node hierarchy) stored as a scene-graph resource. A resource node either
// owns its subtree and is written with it, or is an instance of another
// resource node: then only its object-graph part is stored with a reference
// to that node, and reading it links copies of the referenced node's
// children under it. Other parts of the program load resource nodes by name
// ("..._cres") through the resource manager.
#include "scenegraph/core/SGNode.h"

class cResourceNode final : public cCompositionTreeNode {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cResourceNode", kClassResourceNode, 7}; }

  cResourceNode();

  // kIIDResourceNode with the node, the composition-tree chain's ids (the
  // serializable ids among them), then the resource part's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;

  cSGResource* GetPersistResource() { return &mResource; }
  cSGResource& GetResourcePart() { return mResource; }
  void SetUserData(uint32 value) { mnUserData = value; }
  uint32 GetUserData() const { return mnUserData; }
  // The resource node this one is an instance of (no reference added);
  // null for a node that owns its subtree.
  cResourceNode* GetReferencedNode() const { return mpReferenced.get(); }

  uint32 GetPersistClassId() override { return kClassResourceNode; }
  // An instance under a parent is stored in its parent's resource; every
  // other resource node is a resource of its own.
  cIJQPersistObject* GetOwnerResource() override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  // Class header, the owning flag, then either the resource block and the
  // composition-tree block with the children, or the object-graph block
  // alone; the reference to the referenced node and the user data (and,
  // below version 7, a string that is skipped). An instance takes copies of
  // the referenced node's children, which end up in reverse order. A
  // reference to the node itself or to one of its ancestors fails the read
  // (copying would feed the list being copied), as do copies that would
  // nest deeper than a stored tree may.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;

 protected:
  ~cResourceNode() override;
  cCompositionTreeNode* NewEmpty() override { return new cResourceNode(); }
  // The copy is an instance: of the source's referenced node, or of the
  // source itself when it owns its subtree; the user data is copied.
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

 private:
  void DropReference() { mpReferenced.Clear(); }

  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cResourceNode& node) : mNode(node) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mNode.AddRef(); }
    uint32 Release() override { return mNode.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override;
    bool WriteObject(cIJQPersistWriter* writer) override;
    cSGClassDescriptor GetClassDescriptor() const override { return cResourceNode::ClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_cres"; }
    const char* GetTypeCode() const override { return "5cr"; }
    // A node given a segment of its own stops being an instance.
    bool SetSegment(cJQDBSegment* segment) override;

   private:
    cResourceNode& mNode;
  };
  friend class cResourcePart;

  cResourcePart mResource{*this};
  cJQRefPtr<cResourceNode> mpReferenced;
  uint32 mnUserData = 0;
};

// The creator registered for kClassResourceNode.
cIJQUnknown* SGNewResourceNode();
