#include "anim/runtime/AnimFunctions.h"

#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQString.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/nodes/TextOutput.h"

namespace {
// The face under which a scene-graph resource tells its name.
constexpr uint32 kIIDResourceFace = 0x9B4BBCA3;
}  // namespace

cIChoreoQueue* GetChoreoQueueOf(cObjectGraphNode* node) {
  if (!node) return nullptr;
  cIChoreoQueue* queue = nullptr;
  if (!node->FindExtension(kIIDChoreoQueue, reinterpret_cast<void**>(&queue), nullptr) || !queue) return nullptr;
  queue->Release();  // the node keeps it
  return queue;
}

void UpdateAnimBillboard(cCompositionTreeNode* node, const char* name) {
  cIChoreoQueue* queue = GetChoreoQueueOf(node);
  if (!queue) return;
  const uint32 style = kAnimBillboardStyle;
  ClearTextOutput(node, name);
  const char* nodeName = node->GetName();
  AddTextOutputLine(node, name, &style, nodeName ? nodeName : "");
  for (sint32 i = 0; i < queue->EntryCount(); ++i) {
    cIChoreoEntry* entry = queue->GetEntry(i);
    if (!entry || !entry->HasStarted() || entry->IsFinished()) continue;
    cIJQUnknown* clipEntry = nullptr;
    if (!entry->QueryInterface(kIIDChoreoClipEntry, reinterpret_cast<void**>(&clipEntry)) || !clipEntry) continue;
    clipEntry->Release();
    cJQString clipName;
    // The name through the resource's serializable face.
    cIJQUnknown* face = nullptr;
    if (cIJQUnknown* clip = entry->GetClip())
      if (clip->QueryInterface(kIIDResourceFace, reinterpret_cast<void**>(&face)) && face) {
        SGGetResourceNameOf(face, clipName);
        face->Release();
      }
    AddTextOutputLine(node, name, &style, clipName.Data());
  }
}
