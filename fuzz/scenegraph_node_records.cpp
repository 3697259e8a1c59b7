// Reads a composition tree (a small resource holding a root node, with plain
// and transform nodes as shared objects of the record) from arbitrary bytes;
// a tree that reads is walked in both orders, cloned with its subtree,
// marked stale and refreshed, written again and released. Stored children
// that would make a cycle, sit under two parents or nest too deep must be
// refused, so no walk here may loop or recurse without bound.
#include <cstddef>
#include <cstdint>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"
#include "scenegraph/materials/NameTable.h"

namespace {

size_t Count(cCompositionTreeNode* root, bool postOrder) {
  size_t n = 0;
  cNodeRange range;
  root->GetSubtree(range, postOrder, nullptr);
  for (; !range.AtEnd(); range.Next()) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    return true;
  }();
  (void)started;
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cSGMemoryReader reader(data, size);
  const bool read = SGReadResourceRecord(resource.get(), reader);
  cJQRefPtr<cCompositionTreeNode> root = resource->mRoot;
  if (!read || !root) return 0;
  const size_t pre = Count(root.get(), false);
  if (Count(root.get(), true) != pre) __builtin_trap();
  cCompositionTreeNode* copy = nullptr;
  if (root->Clone(1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&copy), nullptr) && copy) {
    if (Count(copy, false) != pre) __builtin_trap();
    copy->Release();
  }
  MarkSubtreeStale(root.get(), nullptr);
  cRigidTransform world;
  if (cCompositionTreeNode* last = root->GetFirstChild()) last->GetWorldTransform(world);
  UpdateSubtreeSpatialData(root.get());
  cSGMemoryWriter out;
  SGWriteResourceRecord(resource.get(), out);
  resource->mRoot.Clear();
  return 0;
}
