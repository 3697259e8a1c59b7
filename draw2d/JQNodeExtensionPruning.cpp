#include "draw2d/JQNodeExtensionPruning.h"

#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNode.h"

namespace {

// Whether the extension is of the kind: by the extension's own kind test
// where it has one, else by its interface answer.
bool Answers(cINodeExtension* extension, uint32 iid) {
  if (auto* e = dynamic_cast<cExtension*>(extension)) return e->IsKindOf(iid);
  void* out = nullptr;
  if (!extension->QueryInterface(iid, &out) || !out) return false;
  static_cast<cIJQUnknown*>(out)->Release();
  return true;
}

}  // namespace

void RemoveNodeExtensions(uint32 iid, cCompositionTreeNode* node) {
  if (!node) return;
  cINodeExtension* extension = node->GetFirstExtension();
  while (extension) {
    // The successor first: removal clears the link and may destroy the extension.
    cINodeExtension* next = extension->GetNext();
    if (Answers(extension, iid)) node->RemoveExtension(extension);
    extension = next;
  }
}

void RemoveTreeExtensions(uint32 iid, cCompositionTreeNode* root) {
  if (!root) return;
  cNodeRange range;  // gives its iterators back when it goes
  root->GetSubtree(range, false, nullptr);
  for (; !range.AtEnd(); range.Next()) RemoveNodeExtensions(iid, range.Get());
}
