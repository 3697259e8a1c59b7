/*
 * Gives modules fixed 32-bit numbers to tell node interfaces, classes, events, attributes and
 * value types apart at run time, and small bit numbers for node masks. It holds constants only,
 * with no functions and no state. The ids of all groups are plain uint32, so the compiler does not
 * notice an id of one group passed where another group is expected. Because they are constexpr,
 * they can serve as case labels, where two equal values in one switch fail to compile.
 */
#pragma once
// The ids of the scene-graph node family: interface, class, mask-bit, event,
// attribute and value type ids, in one place for every module that talks to
// nodes (scene-graph core, materials, geometry and the node classes).
#include "framework/core/JQTypes.h"

// ---- value type ids of node attributes and events ----
constexpr uint32 kTypeIdAttributeValueInt = 0x7B22DD0F;             // one 32-bit integer
// The type id has to be compared before the data is read as this type: a quaternion has four
// components, the rigid transform below has seven floats.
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
constexpr uint32 kIIDBoundedNode = 0x7D14EB66;
constexpr uint32 kIIDRenderableNode = 0x1C585E30;
constexpr uint32 kIIDPartitionNode = 0x1C8E36AA;
constexpr uint32 kIIDReferentNode = 0x9C6AB984;
constexpr uint32 kIIDViewerRefNodeBase = 0x0C0C0C0B;
constexpr uint32 kIIDNodeVisitor = 0x0518693B;
constexpr uint32 kIIDSceneNode = 0x0516C708;
constexpr uint32 kIIDLooseOctreePartitionNode = 0xEBFDA963;
constexpr uint32 kIIDExplicitBoundNode = 0x7D3A2385;
constexpr uint32 kIIDResourceNode = 0xE519C92C;
constexpr uint32 kIIDShape = 0x3C6EB1F0;
constexpr uint32 kIIDShapeRefNode = 0xA516CD10;
constexpr uint32 kIIDLight = 0x9C5ED164;
// Ambient, directional, point and spot lights have class ids further down but no interface id of
// their own in this list, while the cube, fog and draw-state lights have both.
constexpr uint32 kIIDStandardLight = 0xEA932E72;
constexpr uint32 kIIDEnvironmentCubeLight = 0x6A970429;
constexpr uint32 kIIDLinearFogLight = 0x0C069ED0;
constexpr uint32 kIIDDrawStateLight = 0x0C069ECB;
constexpr uint32 kIIDLightRefNode = 0x053D200A;
constexpr uint32 kIIDViewer = 0x9CA76DD7;
constexpr uint32 kIIDViewerRefNode = 0x5CA76DB6;
constexpr uint32 kIIDViewerRefNodeRecursive = 0x0C152B84;
constexpr uint32 kIIDDataListExtension = 0x6A836D51;
constexpr uint32 kIIDTextOutput = 0xCB86C1BD;
constexpr uint32 kIIDCompositionTreeDumpVisitor = 0xDBF9676A;

// ---- class ids ----
constexpr uint32 kClassCompositionTreeNode = 0xFC700D40;
// A class id is not the interface id of the same name: here 0x65246462 stands against 0xE51C10F5
// for kIIDTransformNode, so the two cannot be swapped in a lookup.
constexpr uint32 kClassTransformNode = 0x65246462;
constexpr uint32 kClassSceneNode = 0x25232B11;
constexpr uint32 kClassResourceNode = 0xE519C933;
constexpr uint32 kClassExplicitBoundNode = 0x5D3A239C;
constexpr uint32 kClassLooseOctreePartitionNode = 0xEBFDA967;
constexpr uint32 kClassShapeRefNode = 0x65245517;
constexpr uint32 kClassShape = 0xFC6EB1F7;
constexpr uint32 kClassLightRefNode = 0x253D2018;
constexpr uint32 kClassAmbientLight = 0xC9C81B9B;
constexpr uint32 kClassDirectionalLight = 0xC9C81BA3;
constexpr uint32 kClassPointLight = 0xC9C81BA9;
constexpr uint32 kClassSpotLight = 0xC9C81BAD;
constexpr uint32 kClassEnvironmentCubeLight = 0x6A97042F;
constexpr uint32 kClassLinearFogLight = 0xAC06A66F;
constexpr uint32 kClassDrawStateLight = 0xAC06A676;
constexpr uint32 kClassViewerRefNode = 0xDCA76DBB;
constexpr uint32 kClassViewerRefNodeRecursive = 0x0C152B8E;
constexpr uint32 kClassViewer = 0xBCA76DDC;
constexpr uint32 kClassCompositionTreeDumpVisitor = 0xBBF93BBE;

// ---- mask bits (bit numbers) ----
constexpr uint32 kTransformNodeMaskBit = 0;
// These are shift counts, not masks: bit 1 becomes the mask 1u << 1 = 0x2, and kSceneNodeMaskBit =
// 7 becomes 0x80. Bits 0 to 9 each carry the name of an interface id above. The two viewer
// reference classes have no bit of their own here, only the base has one (bit 8).
constexpr uint32 kBoundedNodeMaskBit = 1;
constexpr uint32 kLightRefNodeMaskBit = 2;
constexpr uint32 kResourceNodeMaskBit = 3;
constexpr uint32 kShapeRefNodeMaskBit = 4;
constexpr uint32 kRenderableNodeMaskBit = 5;
constexpr uint32 kPartitionNodeMaskBit = 6;
constexpr uint32 kSceneNodeMaskBit = 7;
constexpr uint32 kViewerRefNodeBaseMaskBit = 8;
constexpr uint32 kExplicitBoundNodeMaskBit = 9;
// Bits 10 to 13 match no interface id. Two of them, 11 and 13, have a "StateChanged" event in the
// list below.
constexpr uint32 kAddToDisplayListMaskBit = 10;
constexpr uint32 kIncludeInPartitionMaskBit = 11;
constexpr uint32 kCachedSpatialDataUpdateReqMaskBit = 12;
constexpr uint32 kPartitioningUpdateReqMaskBit = 13;
// One past the last bit taken above. A new bit in this list has to move this number up, which also
// shifts every bit an application derives from it. In a 32-bit mask, 14 to 31 leaves 18 bits.
constexpr uint32 kFirstApplicationMaskBit = 14;

// ---- events ----
constexpr uint32 kMsgGraphConnChanged = 0x7B54C99C;
constexpr uint32 kMsgSubordinateListChanged = 0x1D05597B;
constexpr uint32 kMsgPartitioningUpdateReqStateChanged = 0x0A884A15;
constexpr uint32 kMsgIncludeInPartitionStateChanged = 0xCC6C9992;
constexpr uint32 kMsgBoundsUpdated = 0xDD041F30;
constexpr uint32 kMsgLightDependentAttributesChanged = 0x69F75EBA;
constexpr uint32 kMsgGeometryNodeUpdated = 0x9BB24282;
constexpr uint32 kMsgHandleGeometryNodeUpdated = 0x2A7E3A48;
constexpr uint32 kMsgMaterialBindingsUpdated = 0x3D44B140;
constexpr uint32 kMsgPartCountUpdated = 0xEDF79966;

// ---- attributes ----
constexpr uint32 kBoneID = 0xC9DE8B96;
constexpr uint32 kBoneTranslation = 0xFB5B3383;
constexpr uint32 kBoneOrientation = 0x9B5B3506;
constexpr uint32 kBoneTransform = 0x9B59FB00;
constexpr uint32 kMorphWeight = 0x69C7EB40;
// The four ids are not evenly spaced (steps of 6, 6 and 4), so the id for a component count cannot
// be computed from the first one.
constexpr uint32 kMaterialFloat1 = 0x09F5FDB0;
constexpr uint32 kMaterialFloat2 = 0x09F5FDB6;
constexpr uint32 kMaterialFloat3 = 0x09F5FDBC;
constexpr uint32 kMaterialFloat4 = 0x09F5FDC0;
constexpr uint32 kShapeColor = 0x8C798726;
constexpr uint32 kLightDiffuseScale = 0xE9D24D51;
constexpr uint32 kLightRelSpecularScale = 0x69DE427A;
constexpr uint32 kLightColor = 0x29DE3049;
constexpr uint32 kLightFalloffRate = 0x49E37821;
constexpr uint32 kLightRange = 0x0A5622E9;
constexpr uint32 kLightConeAngle = 0x29DE5328;
constexpr uint32 kLightConePenumbra = 0x49DE5331;
constexpr uint32 kViewerFOV = 0x4D40C00F;
constexpr uint32 kViewerNearFarClip = 0x4D40C014;

// A node without a bone.
constexpr sint32 kNoBoneId = 0x7FFFFFFF;
