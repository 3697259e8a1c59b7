/*
 * Implements a composition-tree node that is also a stored resource. The node and its embedded
 * resource part share one reference count, and each falls back on the other for interface ids it
 * does not answer. The part's ReadObject and WriteObject wrap the persist stream and call the
 * node's Read and Write. One pointer, mpReferenced, tells the two kinds of node apart: null means
 * the node owns its subtree, and copying, saving and the owner look-up all branch on it.
 */
#include "scenegraph/nodes/ResourceNode.h"

#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGNodeVisitor.h"

namespace {

bool IsResourcePartId(uint32 iid) {
  return iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDJQPersistResource;
}

}  // namespace

cResourceNode::cResourceNode() { SetMaskBit(kResourceNodeMaskBit, true); }

cResourceNode::~cResourceNode() { DropReference(); }

bool cResourceNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDResourceNode) {
    *out = this;
    AddRef();
    return true;
  }
  if (cCompositionTreeNode::QueryInterface(iid, out)) return true;
  // The qualified call goes past the part's own override, which would send an unknown id back to
  // this function and recurse without end.
  return mResource.cSGResource::QueryInterface(iid, out);
}

bool cResourceNode::IsA(uint32 iid) {
  return iid == kIIDResourceNode || iid == kIIDSGReadable || iid == kIIDSGWritable || cCompositionTreeNode::IsA(iid);
}

void cResourceNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitResourceNode(this);
}

cIJQPersistObject* cResourceNode::GetOwnerResource() {
  if (mpReferenced && GetParent()) return cCompositionTreeNode::GetOwnerResource();
  return mResource.GetPersistObject();
}

void cResourceNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cCompositionTreeNode::CopyInto(target, mode, context);
  auto* copy = static_cast<cResourceNode*>(target);
  // An instance passes on the node it refers to, not itself, so copying a copy does not build a
  // chain of references.
  copy->mpReferenced = mpReferenced ? mpReferenced.get() : this;
  copy->mnUserData = mnUserData;
}

bool cResourceNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!writer) return false;
  const bool owns = !mpReferenced;
  bool ok = out.WriteClassDescriptor(ClassDescriptor()) && out.WriteBool(owns);
  if (ok) ok = owns ? mResource.WriteResourceBlock(out) && WriteCompositionTree(out, writer) : WriteObjectGraph(out, writer);
  // An owner writes a null reference here, because Read takes a reference in both forms.
  ok = ok && writer->WriteObjectRef(mpReferenced ? mpReferenced->mResource.GetPersistObject() : nullptr);
  return ok && out.WriteUint32(mnUserData);
}

bool cResourceNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  bool owns = false;
  if (!reader || !in.ReadClassDescriptor(d) || !in.ReadBool(owns)) return false;
  if (owns) {
    if (!mResource.ReadResourceBlock(in) || !ReadCompositionTree(in, reader)) return false;
  } else if (!ReadObjectGraph(in, reader)) {
    return false;
  }
  cResourceNode* referenced = nullptr;
  if (!reader->ReadReference(kIIDResourceNode, reinterpret_cast<void**>(&referenced))) {
    in.Fail();
    return false;
  }
  mpReferenced.Attach(referenced);
  if (mpReferenced) {
    // Copying the children of this node or of an ancestor would clone into
    // the list being walked, without end.
    bool loops = false;
    for (cCompositionTreeNode* n = this; n && !loops; n = n->GetParent()) loops = n == mpReferenced.get();
    // Counts this node and its ancestors: two ancestors give 3. The test below runs left to right,
    // so the copy budget is charged only when the reference neither loops nor nests too deep.
    uint32 depth = 1;
    for (cCompositionTreeNode* a = GetParent(); a; a = a->GetParent()) ++depth;
    // The copies count against the record's budget (the referenced node itself is not copied).
    if (loops || depth + SubtreeHeight(mpReferenced.get(), kMaxStoredNodeDepth + 1) > kMaxStoredNodeDepth ||
        !cSGRecordCopyBudget::Take(SubtreeSize(mpReferenced.get(), kMaxCopiedNodesPerRecord + 2) - 1)) {
      DropReference();
      in.Fail();
      return false;
    }
    for (cCompositionTreeNode* c = mpReferenced->GetFirstChild(); c; c = c->GetNextSibling()) {
      cCompositionTreeNode* copy = nullptr;
      // A child that cannot be cloned is left out and the read goes on.
      if (c->Clone(1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&copy), nullptr) && copy) {
        AddChild(copy);
        copy->Release();
      }
    }
  }
  if (!in.ReadUint32(mnUserData)) return false;
  if (d.mnVersion < 7) {
    std::string skipped;
    if (!in.ReadString(skipped)) return false;
  }
  return !in.Failed();
}

bool cResourceNode::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  return mNode.QueryInterface(iid, out);
}

bool cResourceNode::cResourcePart::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // Plain values go through the stream and object references through the reader, so Read needs
  // both.
  return mNode.Read(in, reader) && !in.Failed();
}

bool cResourceNode::cResourcePart::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return mNode.Write(out, writer) && !out.Failed();
}

bool cResourceNode::cResourcePart::SetSegment(cJQDBSegment* segment) {
  // The reference goes even if the base call then fails. Children copied from the referenced node
  // stay, and the next Write stores them as this node's own subtree.
  mNode.DropReference();
  return cSGResource::SetSegment(segment);
}

cIJQUnknown* SGNewResourceNode() { return static_cast<cCompositionTreeNode*>(new cResourceNode()); }
