#pragma once
// Free functions on composition trees: finding nodes by name (without regard
// to case) or by the hash of a transform node's name, the name wrappers, the
// data-list extensions of a node by name, and the key=value lists kept in one
// text.
#include "framework/core/JQString.h"
#include "scenegraph/core/SGTransformNode.h"

// Depth-first pre-order from `node`: the first node that IsA(iid) and is
// named `name` answers QueryInterface(iid, out). Children with the mask bit
// `skipBit` set are passed over with their subtrees (a negative bit skips
// nothing; the start node is always tested). False with out untouched when
// nothing matches.
bool FindNodeByName(const char* name, cCompositionTreeNode* node, sint32 skipBit, uint32 iid, void** out);
// The same walk over transform nodes; the tree holds the node found (no
// reference added), null when none.
cTransformNode* FindTransformNodeByName(const char* name, cCompositionTreeNode* node, sint32 skipBit);
// By the name table's lower-case hash of the name (0 for an unnamed node).
cTransformNode* FindTransformNodeByNameHash(uint32 hash, cCompositionTreeNode* node, sint32 skipBit);
void SetNodeName(cObjectGraphNode* node, const char* text);
const char* GetNodeName(cObjectGraphNode* node);

// The first data-list extension after `after` (from the head when null) whose
// name equals `name` without regard to case; no reference added; null when
// none.
cINodeExtension* FindDataListExtension(cObjectGraphNode* node, const char* name, cINodeExtension* after);
// Removes every data-list extension of that name from the node.
void RemoveDataListExtensions(cObjectGraphNode* node, const char* name);

// Items of a key=value list end at `separator` or at the end of the text; a
// key matches an item that starts with the key and "=" (without regard to
// case). Every item of the key takes the value in its place, a new key goes
// to the end, a null value removes the key; with a value the text ends with
// the separator.
void SetKeyValueInText(cIJQString& text, const char* key, const char* value, char separator);
// The value of the first item of the key (empty when none).
void GetKeyValueFromText(const char* text, const char* key, cIJQString& out, char separator);
