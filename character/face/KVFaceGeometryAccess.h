#pragma once
// How the face-building code reads a geometry data container: the element
// of a group's linkage with given identity words and its vertex-to-item map,
// and the items a vertex maps to. Nothing of the container is trusted: a
// linkage, element, vertex or item outside its list gives "none".
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryElementAccess.h"

// Identity words of the elements the face system looks for.
struct sKVFaceElementId {
  uint32 usage, usageIndex, dataType;
};
constexpr sKVFaceElementId kKVFaceTexCoord{kUsageTexCoord, 0, kGeomFloat2};
constexpr sKVFaceElementId kKVFacePosition{kUsagePosition, 0, kGeomFloat3};
constexpr sKVFaceElementId kKVFaceNormal{kUsageNormal, 0, kGeomFloat3};
constexpr sKVFaceElementId kKVFaceColour{kUsageColor, 0, kGeomUint32};

// No item: a vertex past its element's index map.
constexpr uint32 kKVFaceNoItem = 0xFFFFFFFFu;

// One element of a group: its index in the container and its map from
// vertex index to item index.
struct sKVFaceElementView {
  uint32 element = 0;
  cGeomRange<uint16> map;
  uint32 ItemOf(uint32 vertex) const { return vertex < map.Count() ? map[vertex] : kKVFaceNoItem; }
};

// The element with the identity words in the group's linkage; false when
// the group, its linkage or the element is missing.
inline bool KVFindFaceElement(const cGeometryDataContainer& container, uint32 group, const sKVFaceElementId& id,
                              sKVFaceElementView& out) {
  if (group >= container.GetGroupCount()) return false;
  const uint32 linkage = container.GetGroupInfo(group).mnLinkage;
  if (linkage >= container.GetLinkageCount()) return false;
  cGeomElementDescriptor d;
  FindGeometryElement(d, &container, linkage, id.usage, id.usageIndex, id.dataType);
  if (d.mnIndex < 0 || uint32(d.mnIndex) >= container.GetElementCount()) return false;
  out.element = uint32(d.mnIndex);
  out.map = container.GetLinkageClassIndexRange(linkage, container.GetElementInfo(out.element).mnClass);
  return true;
}
