#pragma once
// What character building does on composition trees: attaching a skin (the
// shapes of a skin's resource tree placed on the equally named bones of a
// character's skeleton) and detaching it, copying a skin's bone adjustments,
// dynamics behaviours and IK-target records onto the skeleton, changing the
// materials of a skin's shapes (copying shapes that others share first),
// setting an indexed attribute by its binding name across a subtree, and
// finding the shape reference node of a subtree.
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/nodes/NodeHelpers.h"

class cResourceNode;
class cShapeRefNode;

// The next skin extension of the node after `previous` (from the head when
// null); no reference added; null when there is none.
cSkinExtension* GetNextSkinExtension(cObjectGraphNode* node, cSkinExtension* previous);
// The first skin extension whose name equals the text without regard to
// case, or null.
cSkinExtension* FindSkinExtensionByName(cObjectGraphNode* node, const char* name);

// A new skin extension on the root (named, typed), holding a pair for every
// shape of every shape reference node the named-node walk finds below the
// root (subtrees whose root has `maskBit` set are left out; -1: none). The
// root's extension list keeps it; no reference is added for the caller.
cSkinExtension* CreateSkinExtension(cCompositionTreeNode* root, const char* skinName, uint32 skinType,
                                    sint32 maskBit);
// Places the shapes of the skin's tree on the root's skeleton: every named
// transform node of the skin whose shape reference node has shapes hands
// them to the skeleton nodes named like it in lower case (letter for
// letter), each through its first shape reference node (made when it has
// none); then the skin's bone records are applied. Without a skin node the
// skin is loaded by name ("<name>_cres") and its type is the node's user
// data. Null, with nothing changed, when that load fails. The root keeps the
// new extension; no reference is added for the caller.
cSkinExtension* AttachSkin(cCompositionTreeNode* root, const char* skinName, cResourceNode* skin, uint32 skinType,
                           sint32 maskBit);
// Bone adjustments of the skin node, dynamics behaviours of its transform
// nodes (copied to the skeleton and kept by the first listed skin of the
// record's skin type) and IK-target records (for skins of the record's type,
// a skin of type 3 also taking types 7 and 8). False when the root, the skin
// node or the collected nodes are missing or the list is empty.
bool ApplySkinBoneRecords(cCompositionTreeNode* root, cResourceNode* skin, cSkinExtension* const* skins,
                          uint32 skinCount, cTransformNodeCollector* collected, sint32 maskBit);
// Removes the shapes and bone records the skin added (pairs whose node no
// longer holds the shape are skipped) and the extension itself. Shape
// reference nodes made by AttachSkin stay, without shapes.
void DetachSkin(cSkinExtension* skin);
void DetachSkinsOfType(cObjectGraphNode* node, uint32 skinType);
// Binds the material to the subset (every subset without one) of each shape
// the skin placed; a shape that more than one node refers to is copied
// first and the copy takes its place in that node and in the skin. The skin
// records the change. False without a skin.
bool ApplySkinMaterial(cSkinExtension* skin, const char* materialName, const char* subsetName);

// The index of (group, name) in the node's binding range of the attribute
// (name, then group, each without regard to case), or -1.
sint32 FindAttributeIndex(cCompositionTreeNode* node, uint32 attributeId, const char* group, const char* name);
// Sets the value at the binding (group, name) of every node below the root
// that has the attribute. The nodes are collected once per attribute id into
// `cache` (made on first use, with the mask bit; the caller releases it) and
// collected again only when the id changes. True when any node took it.
bool SetAttributeByName(cCompositionTreeNode* root, sint32 maskBit, uint32 attributeId, const char* group,
                        const char* name, const cAttributeValue* value, cAttributeNodeCollector** cache);

// The node itself when it is a shape reference node, else its first child
// that is one; null when none. No reference is added.
cShapeRefNode* FindShapeRefNodeInChildren(cCompositionTreeNode* node);
// The first shape reference node among the node's children, then in each
// child's subtree in child order.
cShapeRefNode* FindShapeRefNodeDeep(cCompositionTreeNode* node);
// The node itself when it is a shape reference node, else FindShapeRefNodeDeep.
cShapeRefNode* FindShapeRefNode(cCompositionTreeNode* node);
