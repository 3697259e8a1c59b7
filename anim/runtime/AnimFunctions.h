#pragma once
// Free functions the animation runtime shares: from a node to its
// choreography queue, and the debug text that shows a node's running clips.
#include "framework/core/JQTypes.h"

class cObjectGraphNode;
class cCompositionTreeNode;
class cIChoreoQueue;

// The colour word of the billboard lines.
constexpr uint32 kAnimBillboardStyle = 0xFFFFFF00u;

// The node's queue (the extension answering kIIDChoreoQueue) without a
// reference, or null.
cIChoreoQueue* GetChoreoQueueOf(cObjectGraphNode* node);

// Only for a node with a queue: clears the node's text billboard of that
// name, writes the node's name, then one line per entry that has started, is
// not finished and plays a clip: the clip's resource name.
void UpdateAnimBillboard(cCompositionTreeNode* node, const char* name);
