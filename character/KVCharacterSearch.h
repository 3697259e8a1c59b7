#pragma once
// Searches the character code shares: one part picked from the skin
// catalogue (by family, or the first usable one with the skin category
// standing in), the shape of a shape node that carries a named mesh group,
// the shapes placed below a node, the nodes of a model tree, and the binding
// of a part's shape to the first shape node of a tree. Parts and nodes are
// handed out without a reference: the catalogue and the tree keep them.
#include <vector>

#include "character/skins/KVSkinDescriptors.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGNode.h"

class cShape;
class cShapeRefNode;
class cGeometryDataContainer;

// The skin descriptor of the key through the persistence system, held;
// null when it does not load as one.
cJQRefPtr<cIKVSkinDescriptor> KVLoadSkinDescriptor(const cJQResourceKey& key);
// The part's own key (zero for none).
cJQResourceKey KVPartKey(cIKVSkinDescriptor* part);

// The first part of the catalogue's query (any species) whose family is the
// given one; a null hair colour takes parts of every hair tone. Null when
// none matches or there is no catalogue.
cIKVSkinDescriptor* FindCataloguePartByFamily(uint8 lifeStage, uint8 gender, const cKVGuid& skinTone,
                                              const cKVGuid* hairTone, const cKVGuid& family, uint8 partKind,
                                              uint16 category);
// The first part of the catalogue's query (any species) that is not flagged
// 0x1; when every part is flagged (or there are none) the first part of the
// same query in the skin category, flagged or not. Null when both are empty.
cIKVSkinDescriptor* FindCataloguePart(uint8 lifeStage, uint8 gender, const cKVGuid& skinTone,
                                      const cKVGuid* hairTone, uint8 partKind, uint16 category);

// The first shape the node places whose first level of detail holds a mesh
// group named `name` (without regard to case), with that level's geometry
// data (held). Shapes without levels are passed over; both outs are empty
// when nothing matches.
void FindShapeWithElement(cShapeRefNode* node, const char* name, cShape*& shape,
                          cJQRefPtr<cGeometryDataContainer>& level);
// Appends every shape placed by a shape node at or below the node, depth
// first in pre-order, each node's shapes in its order. The list keeps what
// it held.
void GatherPlacedShapes(cCompositionTreeNode* node, std::vector<cShape*>& out);
// Appends the node and every node below it, in pre-order.
void GatherTreeNodes(cCompositionTreeNode* node, std::vector<cCompositionTreeNode*>& out);

// Places the shape on the first shape node at or below the node; nothing
// without a node, a shape or a shape node.
void BindToFirstShapeNode(cIJQUnknown* node, cShape* shape);
