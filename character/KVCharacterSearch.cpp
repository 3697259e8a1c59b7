/*
 * Runs catalogue queries and scene-tree walks for other character code and keeps no state between
 * calls. The two part searches query the catalogue afresh with species 0 and take the first match
 * in the order it returns. Both gathering functions go through one shared walker and differ only
 * in what they append at each node. Parts, shapes and nodes come back as plain pointers, valid
 * only as long as their owner keeps them, while geometry data comes back held.
 */
#include "character/KVCharacterSearch.h"

#include <strings.h>

#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace {

// Parts flagged 0x1 are not offered by FindCataloguePart.
constexpr uint32 kPartFlagHidden = 0x1;

// Pre-order over the tree with a stack of its own, so that a deep tree does
// not deepen the call stack.
template <class Visit>
void WalkPreOrder(cCompositionTreeNode* root, Visit visit) {
  // The back of the vector is visited next, so children go in reversed. For A with children B and
  // C, and D below B, the stack runs [A], [C, B], [C, D], [C] and the visits A, B, D, C. Siblings
  // of the root are not visited.
  std::vector<cCompositionTreeNode*> pending;
  if (root) pending.push_back(root);
  std::vector<cCompositionTreeNode*> children;
  while (!pending.empty()) {
    cCompositionTreeNode* node = pending.back();
    pending.pop_back();
    visit(node);
    children.clear();
    for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

}  // namespace

// The hidden flag is not tested, so a part flagged 0x1 can be returned, and there is no second try
// in the skin category.
cIKVSkinDescriptor* FindCataloguePartByFamily(uint8 lifeStage, uint8 gender, const cKVGuid& skinTone,
                                              const cKVGuid* hairTone, const cKVGuid& family, uint8 partKind,
                                              uint16 category) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVSkinList found;
  catalog->FindSkins(found, lifeStage, gender, &skinTone, hairTone, 0, partKind, category, nullptr);
  for (cIKVSkinDescriptor* part : found)
    if (part->GetFamily() == family) return part;
  return nullptr;
}

cIKVSkinDescriptor* FindCataloguePart(uint8 lifeStage, uint8 gender, const cKVGuid& skinTone,
                                      const cKVGuid* hairTone, uint8 partKind, uint16 category) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVSkinList found;
  catalog->FindSkins(found, lifeStage, gender, &skinTone, hairTone, 0, partKind, category, nullptr);
  for (cIKVSkinDescriptor* part : found)
    if (!(part->GetDescriptor()->GetFlags() & kPartFlagHidden)) return part;
  // If the category asked for already is the skin category, this repeats the same query, now
  // without the flag test.
  catalog->FindSkins(found, lifeStage, gender, &skinTone, hairTone, 0, partKind,
                     uint16(catalog->GetSkinCategory()), nullptr);
  return found.empty() ? nullptr : found.front();
}

void FindShapeWithElement(cShapeRefNode* node, const char* name, cShape*& shape,
                          cJQRefPtr<cGeometryDataContainer>& level) {
  // Cleared before the argument check, so an early return or a failed search cannot leave a
  // caller's old values in place.
  shape = nullptr;
  level.Clear();
  if (!node || !name) return;
  for (uint32 i = 0; i < node->GetShapeCount(); ++i) {
    cShape* candidate = node->GetShape(i);
    cGeometryNode* geometry = candidate ? candidate->GetFirstGeometry() : nullptr;
    if (!geometry) continue;
    cJQRefPtr<cGeometryDataContainer> data;
    // Attach takes over the reference that came with the container, so shapes that do not match
    // release it at the end of their turn; the assignment to level keeps it for the match.
    data.Attach(geometry->GetDataContainer());
    if (!data) continue;
    for (uint32 g = 0; g < data->GetGroupCount(); ++g) {
      if (strcasecmp(data->GetGroupInfo(g).msName.c_str(), name) != 0) continue;
      shape = candidate;
      level = data;
      return;
    }
  }
}

void GatherPlacedShapes(cCompositionTreeNode* node, std::vector<cShape*>& out) {
  WalkPreOrder(node, [&out](cCompositionTreeNode* n) {
    // Returning here leaves only the visitor: the walk still goes on to the children of a node
    // that places no shapes.
    if (!n->IsA(kIIDShapeRefNode)) return;
    auto* shapes = dynamic_cast<cShapeRefNode*>(n);
    if (!shapes) return;
    for (uint32 i = 0; i < shapes->GetShapeCount(); ++i) out.push_back(shapes->GetShape(i));
  });
}

void GatherTreeNodes(cCompositionTreeNode* node, std::vector<cCompositionTreeNode*>& out) {
  WalkPreOrder(node, [&out](cCompositionTreeNode* n) { out.push_back(n); });
}

// Adds to the shapes the node already places rather than replacing them. The reference from
// QueryInterface is held by tree and released on return.
void BindToFirstShapeNode(cIJQUnknown* node, cShape* shape) {
  if (!node || !shape) return;
  void* p = nullptr;
  if (!node->QueryInterface(kIIDCompositionTreeNode, &p) || !p) return;
  cJQRefPtr<cCompositionTreeNode> tree;
  tree.Attach(static_cast<cCompositionTreeNode*>(p));
  if (cShapeRefNode* shapes = FindShapeRefNode(tree.get())) shapes->AddShape(shape);
}
