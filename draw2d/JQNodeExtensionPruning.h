#pragma once
// Strips node extensions of one kind from scene-graph nodes: from one node's
// extension list, or from every node of a composition tree (used on a
// character's model to drop its animation channel outlets). Only extension
// lists change; nodes and their links stay as they are.
#include "framework/core/JQTypes.h"

class cCompositionTreeNode;

// Removes every extension of the node that answers `iid`, in list order.
// Takes no reference on the node; a null node does nothing.
void RemoveNodeExtensions(uint32 iid, cCompositionTreeNode* node);
// The same for the root and every node below it, depth-first in pre-order.
// The walk's references are all given back before it returns.
void RemoveTreeExtensions(uint32 iid, cCompositionTreeNode* root);
