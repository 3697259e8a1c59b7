#pragma once
// A small resource that stores one composition tree (its root as an object
// reference), for the node tests, the node-record fuzz target and its seeds;
// and the root class that names that resource as its owner when the tree is
// written (it writes as a plain composition-tree node).
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGTransformNode.h"

namespace sgtest {

constexpr uint32 kClsidNodeTreeResource = 0x7E57D0E5;

class cNodeTreeResource final : public cSGResource {
 public:
  cSGClassDescriptor GetClassDescriptor() const override { return {"cNodeTreeResource", kClsidNodeTreeResource, 1}; }
  const char* GetNameSuffix() const override { return "_tree"; }
  const char* GetTypeCode() const override { return "tr"; }
  bool ReadObject(cIJQPersistReader* reader) override {
    if (!reader) return false;
    cSGSerializerInput in(reader);
    cCompositionTreeNode* root = nullptr;
    if (!ReadResourceBlock(in) || !reader->ReadReference(kIIDCompositionTreeNode, reinterpret_cast<void**>(&root)))
      return false;
    mRoot.Attach(root);
    return !in.Failed();
  }
  bool WriteObject(cIJQPersistWriter* writer) override {
    if (!writer) return false;
    cSGSerializerOutput out(writer);
    return WriteResourceBlock(out) && writer->WriteObjectRef(mRoot ? mRoot->GetSerializable() : nullptr) &&
           !out.Failed();
  }
  cJQRefPtr<cCompositionTreeNode> mRoot;
};

class cOwnedRoot final : public cCompositionTreeNode {
 public:
  explicit cOwnedRoot(cSGResource* owner) : mpOwner(owner) {}
  cIJQPersistObject* GetOwnerResource() override { return mpOwner ? mpOwner->GetPersistObject() : nullptr; }

 private:
  cSGResource* mpOwner;
};

}  // namespace sgtest
