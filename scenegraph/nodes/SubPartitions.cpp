/*
 * Keeps a slot list of partitions in step with the owner and slot index each partition stores
 * itself, and hands queries and renderable collection down to the partitions held. Adopting fills
 * a slot, dropping empties one, and releasing runs the drop over the whole list. The list struct
 * is passed by value but holds references, so edits reach the owner's own vectors.
 */
#include "scenegraph/nodes/SubPartitions.h"

#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGNodeVisitor.h"

void AdoptSubPartition(cPartitionNode* owner, sSubPartitionList list, cPartitionNode* p) {
  for (size_t i = 0; i < list.partitions.size(); ++i) {
    cPartitionNode* s = list.partitions[i];
    if (!s) continue;
    s->SetPartition(nullptr, 0);
    if (p->AddSubPartition(s)) {
      list.partitions[i] = nullptr;
      list.freeSlots.push_back(uint32(i));
    } else {
      // A refused partition never left slot i, so only its owner and index are put back.
      s->SetPartition(owner, uint32(i));
    }
  }
  // With A, B and C held, no slot free and p taking A and C, slots 0 and 2 are freed; p goes into
  // 2 and 0 stays free.
  uint32 index;
  if (!list.freeSlots.empty()) {
    index = list.freeSlots.back();
    list.freeSlots.pop_back();
    list.partitions[index] = p;
  } else {
    index = uint32(list.partitions.size());
    list.partitions.push_back(p);
  }
  p->SetPartition(owner, index);
}

void DropSubPartition(cPartitionNode* owner, sSubPartitionList list, cPartitionNode* p) {
  if (!p || p->GetPartition() != owner) return;
  const uint32 index = p->GetPartitionIndex();
  // The stored index counts only if that slot really holds p; otherwise another partition's slot
  // would be freed.
  if (index >= list.partitions.size() || list.partitions[index] != p) return;
  list.freeSlots.push_back(index);
  list.partitions[index] = nullptr;
  p->SetPartition(nullptr, 0);
}

void ReleaseSubPartitions(cPartitionNode* owner, sSubPartitionList list) {
  for (size_t i = 0; i < list.partitions.size(); ++i) {
    if (cPartitionNode* s = list.partitions[i]) {
      // Dropped first, so its old slot is already given up when the new placement is requested.
      DropSubPartition(owner, list, s);
      RequestPartitioningUpdate(s);
    }
  }
}

bool QuerySubPartitions(const std::vector<cPartitionNode*>& partitions, cPartitionQueryVisitor* visitor,
                        cIBoundingVolume* volume) {
  for (size_t i = 0; i < partitions.size(); ++i) {
    cPartitionNode* s = partitions[i];
    // Null slots are free ones. A partition the volume misses is not queried.
    if (s && s->Intersects(volume) && s->Query(visitor, volume) == 1) return true;
  }
  return false;
}

bool QuerySubPartitionsWithArgument(const std::vector<cPartitionNode*>& partitions, cPartitionQueryVisitor* visitor,
                                    cIBoundingVolume* volume, void* argument) {
  for (size_t i = 0; i < partitions.size(); ++i) {
    cPartitionNode* s = partitions[i];
    if (s && s->IntersectsWithArgument(volume, argument) && s->QueryWithArgument(visitor, volume, argument) == 1)
      return true;
  }
  return false;
}

void QueryNearestInSubPartitions(const std::vector<cPartitionNode*>& partitions, float& distance, void* argument,
                                 cPartitionNearestVisitor* visitor, cIBoundingVolume* volume) {
  for (size_t i = 0; i < partitions.size(); ++i) {
    cPartitionNode* s = partitions[i];
    if (s && s->Intersects(volume)) s->QueryNearest(distance, argument, visitor, volume);
  }
}

void CollectSubPartitionRenderables(const std::vector<cPartitionNode*>& partitions, cRenderContext* context) {
  for (size_t i = 0; i < partitions.size(); ++i)
    if (cPartitionNode* s = partitions[i]) s->CollectRenderables(context);
}
