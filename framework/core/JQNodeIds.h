#pragma once
// The ids of the scene-graph node family: interface, class, mask-bit, event,
// attribute and value type ids, in one place for every module that talks to
// nodes (scene-graph core, materials, geometry and the node classes).
#include "framework/core/JQTypes.h"

// ---- value type ids of node attributes and events ----
constexpr uint32 kTypeIdAttributeValueInt = 0x7B22DD0F;             // one 32-bit integer
constexpr uint32 kTypeIdAttributeValueQuaternion = 0x7B5B34D5;      // x, y, z, w
constexpr uint32 kTypeIdAttributeValueRigidTransform = 0x9B5645F2;  // seven floats
constexpr uint32 kTypeIdGraphConnChangedValue = 0x3B5CB427;
constexpr uint32 kTypeIdSubordinateListChangedValue = 0x9D054E5E;

// ---- interface ids ----
constexpr uint32 kIIDObjectGraphNode = 0x5AEF607B;
constexpr uint32 kIIDCompositionTreeNode = 0x4512DD13;
constexpr uint32 kIIDCompositionTreeNodeNoRef = 0xDB01D4B2;
constexpr uint32 kIIDSerializable = 0x5B0AAA74;
constexpr uint32 kIIDSerializable2 = 0xBB11A53E;
constexpr uint32 kIIDTransformNode = 0xE51C10F5;
constexpr uint32 kIIDExtension = 0xFB06DBA0;
constexpr uint32 kIIDNameExtension = 0x9A80964E;
constexpr uint32 kIIDCloneContext = 0xECCE4C52;

// ---- class ids ----
constexpr uint32 kClassCompositionTreeNode = 0xFC700D40;
constexpr uint32 kClassTransformNode = 0x65246462;

// ---- mask bits (bit numbers) ----
constexpr uint32 kTransformNodeMaskBit = 0;
constexpr uint32 kBoundedNodeMaskBit = 1;
constexpr uint32 kLightRefNodeMaskBit = 2;
constexpr uint32 kResourceNodeMaskBit = 3;
constexpr uint32 kShapeRefNodeMaskBit = 4;
constexpr uint32 kRenderableNodeMaskBit = 5;
constexpr uint32 kPartitionNodeMaskBit = 6;
constexpr uint32 kSceneNodeMaskBit = 7;
constexpr uint32 kViewerRefNodeBaseMaskBit = 8;
constexpr uint32 kExplicitBoundNodeMaskBit = 9;
constexpr uint32 kAddToDisplayListMaskBit = 10;
constexpr uint32 kIncludeInPartitionMaskBit = 11;
constexpr uint32 kCachedSpatialDataUpdateReqMaskBit = 12;
constexpr uint32 kPartitioningUpdateReqMaskBit = 13;
constexpr uint32 kFirstApplicationMaskBit = 14;

// ---- events ----
constexpr uint32 kMsgGraphConnChanged = 0x7B54C99C;
constexpr uint32 kMsgSubordinateListChanged = 0x1D05597B;
constexpr uint32 kMsgPartitioningUpdateReqStateChanged = 0x0A884A15;
constexpr uint32 kMsgIncludeInPartitionStateChanged = 0xCC6C9992;

// ---- attributes ----
constexpr uint32 kBoneID = 0xC9DE8B96;
constexpr uint32 kBoneTranslation = 0xFB5B3383;
constexpr uint32 kBoneOrientation = 0x9B5B3506;
constexpr uint32 kBoneTransform = 0x9B59FB00;

// A node without a bone.
constexpr sint32 kNoBoneId = 0x7FFFFFFF;
