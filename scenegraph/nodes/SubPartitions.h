#pragma once
// The sub-partition list the scene node and its loose octrees keep: one slot
// per held partition, a freed slot set to null and reused (last freed first),
// and the queries and collection handed down to the partitions held there.
#include <vector>

#include "scenegraph/core/SGBoundedNode.h"

class cPartitionQueryVisitor;
class cPartitionNearestVisitor;
class cRenderContext;

struct sSubPartitionList {
  std::vector<cPartitionNode*>& partitions;
  std::vector<uint32>& freeSlots;
};

// Hands every held partition that takes it into `p` (the others stay, with
// `owner` as their partition again), then stores `p` at a free slot or at the
// end, with `owner` as its partition.
void AdoptSubPartition(cPartitionNode* owner, sSubPartitionList list, cPartitionNode* p);
// Takes `p` out of the list when `owner` holds it there; nothing otherwise.
void DropSubPartition(cPartitionNode* owner, sSubPartitionList list, cPartitionNode* p);
// Drops every held partition and asks the scene to place each anew.
void ReleaseSubPartitions(cPartitionNode* owner, sSubPartitionList list);

// The query handed to each held partition its volume meets; true as soon as
// one of them answers 1 (the visitor stopped).
bool QuerySubPartitions(const std::vector<cPartitionNode*>& partitions, cPartitionQueryVisitor* visitor,
                        cIBoundingVolume* volume);
bool QuerySubPartitionsWithArgument(const std::vector<cPartitionNode*>& partitions, cPartitionQueryVisitor* visitor,
                                    cIBoundingVolume* volume, void* argument);
void QueryNearestInSubPartitions(const std::vector<cPartitionNode*>& partitions, float& distance, void* argument,
                                 cPartitionNearestVisitor* visitor, cIBoundingVolume* volume);
void CollectSubPartitionRenderables(const std::vector<cPartitionNode*>& partitions, cRenderContext* context);
