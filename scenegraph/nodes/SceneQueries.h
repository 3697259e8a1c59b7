#pragma once
// Two walks over a subtree that look at its shape reference nodes: the
// bounds of everything drawable in it (the tool frames its preview camera
// with them) and the texture names its materials use (the tool's texture
// listing).
#include <string>
#include <vector>

#include "math/BoundingBox.h"

class cCompositionTreeNode;

// Widens `box` by the bounds of every shape reference node of the subtree
// under `node` that has geometry and no infinite bounds, expressed in the
// frame of `frameNode` (its world transform inverted; world space for a null
// frame node). Children with mask bit `skipMaskBit` set are not entered, nor
// their subtrees; a negative bit (or one of 32 or more) skips nothing. A node
// that is skipped itself still widens the box when it is the starting node.
void AccumulateSceneBounds(cBoundingBox& box, sint32 skipMaskBit, cCompositionTreeNode* frameNode,
                           cCompositionTreeNode* node);

// Appends, for every shape reference node of the subtree in pre-order, each
// of its shapes' material bindings' texture names in order (as the material
// manager's definitions list them); duplicates stay.
void CollectTextureNames(std::vector<std::string>& out, cCompositionTreeNode* node);
