/*
 * Holds geometry as elements (typed vertex arrays), linkages (sets of elements sharing a vertex
 * count) and groups (index lists drawn over a linkage), and converts the whole to and from a
 * binary record. The parts refer to each other by position, so each stored mnIndex has to equal
 * its place in its array, and removing elements means renumbering the linkages. The editing
 * methods mostly trust their index arguments, while ReadRecord checks the references between parts
 * before accepting them. Reading fills local arrays and swaps them in at the end, so a refused
 * record leaves the old geometry in place. Write and ReadRecord must keep the same field order.
 */
#include "scenegraph/geometry/GeometryDataContainer.h"

#include <unordered_map>

// Bytes per entry of a data type. Zero marks an unknown type, and ReadRecord relies on that to
// refuse the element.
uint32 GeomDataTypeSize(uint32 dataType) {
  switch (dataType) {
    case kGeomFloat1: return 4;
    case kGeomFloat2: return 8;
    case kGeomFloat3: return 12;
    case kGeomFloat4: return 16;
    case kGeomUint32: return 4;
    default: return 0;
  }
}

const char* GeomUsageName(uint32 usage) {
  switch (usage) {
    case kUsagePosition: return "pos";
    case kUsageNormal: return "norm";
    case kUsageTexCoord: return "tc";
    case kUsageColor: return "col";
    case kUsageTangent: return "tangent";
    case kUsageBinormal: return "binorm";
    case kUsageWeights: return "weights";
    case kUsageBlendIndices: return "blendidx";
    case kUsagePosDelta: return "posdelta";
    case kUsageNormDelta: return "normdelta";
    case kUsageUVDelta: return "uvdelta";
    case kUsageColorDelta: return "coldelta";
    case kUsageTargetIndices: return "targetidx";
    default: return "UNKNOWN";
  }
}

// Copies the vertex and index arrays in full and returns the mesh with a reference already taken
// for the caller, who must release it or hand it to a smart pointer that adopts it, as the
// container's Clone does with Attach.
cGeometryMesh* cGeometryMesh::Clone() const {
  cGeometryMesh* copy = new cGeometryMesh();
  copy->AddRef();
  copy->mVertices = mVertices;
  copy->mIndices = mIndices;
  return copy;
}

bool cGeometryDataContainer::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDGeometryDataContainer) {
    *out = this;
    // The pointer handed out carries its own reference, which the caller has to release.
    AddRef();
    return true;
  }
  return cSGResource::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- operations

uint32 cGeometryDataContainer::AddElement(uint32 usage, uint32 usageIndex, uint32 dataType, uint32 elementClass) {
  cGeomElement& e = mElements.emplace_back();
  // The index is the position in the array; linkages store this number, so it must stay equal to
  // the position.
  e.mnIndex = uint32(mElements.size() - 1);
  e.mnUsage = usage;
  e.mnUsageIndex = usageIndex;
  e.mnDataType = dataType;
  e.mnClass = elementClass;
  return e.mnIndex;
}

// Drops the elements matching all three values and closes the gaps. With elements 0, 1, 2 and
// element 1 removed, the map holds 0 to 0 and 2 to 1, so a linkage listing 0, 1, 2 ends up listing
// 0, 1. The linkages' class index lists and vertex counts are left as they were.
void cGeometryDataContainer::RemoveElements(uint32 usage, uint32 dataType, uint32 elementClass) {
  std::unordered_map<uint32, uint32> renumber(50);
  uint32 next = 0;
  for (const cGeomElement& e : mElements)
    if (!(e.mnUsage == usage && e.mnDataType == dataType && e.mnClass == elementClass)) renumber[e.mnIndex] = next++;
  // Nothing matched, so the numbering is unchanged and the linkages need no rewrite.
  if (next == mElements.size()) return;
  std::vector<cGeomElement> kept;
  kept.reserve(next);
  for (cGeomElement& e : mElements)
    if (!(e.mnUsage == usage && e.mnDataType == dataType && e.mnClass == elementClass)) {
      // The element is moved out of the old array, which is why the renumbering map has to be
      // complete before this loop.
      kept.push_back(std::move(e));
      kept.back().mnIndex = uint32(kept.size() - 1);
    }
  mElements = std::move(kept);
  for (cGeomLinkage& l : mLinkages) {
    std::vector<uint16> list;
    for (uint16 old : l.mEltArrayIndices) {
      // An old number missing from the map belongs to a removed element, and its entry is dropped
      // from the linkage.
      auto it = renumber.find(old);
      if (it != renumber.end()) list.push_back(uint16(it->second));
    }
    l.mEltArrayIndices = std::move(list);
    l.mnEltCount = uint32(l.mEltArrayIndices.size());
  }
}

// Changes only the class tag. A linkage using this element will from then on look up its entries
// through the new class's index list, which is not adjusted here.
void cGeometryDataContainer::SetElementClass(uint32 element, uint32 elementClass) {
  mElements[element].mnClass = elementClass;
}

// Replaces the element's contents. Without indices the data is dense, one entry per item; with
// indices it is sparse, one entry per listed vertex, and itemCount is then the vertex count of the
// mesh. The sizes are stored as given, and a record in which they disagree is refused by
// ReadRecord.
void cGeometryDataContainer::SetElementData(uint32 element, uint32 itemCount, const void* bytes, uint32 byteCount,
                                            const uint16* indices, uint32 indexCount) {
  cGeomElement& e = mElements[element];
  e.mnItemCount = itemCount;
  const uint8* b = static_cast<const uint8*>(bytes);
  if (byteCount && b)
    e.mData.assign(b, b + byteCount);
  else
    e.mData.clear();
  e.mElemIndices.clear();
  // A null pointer leaves the list empty, which makes the element dense whatever indexCount says.
  if (indices) e.mElemIndices.assign(indices, indices + indexCount);
}

uint32 cGeometryDataContainer::AddLinkage() {
  cGeomLinkage& l = mLinkages.emplace_back();
  l.mnIndex = uint32(mLinkages.size() - 1);
  return l.mnIndex;
}

void cGeometryDataContainer::AddLinkageElement(uint32 linkage, uint32 element) {
  cGeomLinkage& l = mLinkages[linkage];
  // Element numbers are kept in 16 bits, so only elements below 65536 can be linked.
  l.mEltArrayIndices.push_back(uint16(element));
  // The count mirrors the list size; ReadRecord refuses a linkage where the two differ.
  l.mnEltCount = uint32(l.mEltArrayIndices.size());
}

// Overwrites an existing slot, so the count stays the same; the position must already be filled by
// AddLinkageElement.
void cGeometryDataContainer::SetLinkageElement(uint32 linkage, uint32 position, uint32 element) {
  mLinkages[linkage].mEltArrayIndices[position] = uint16(element);
}

// Also clears the class index lists, which were made for the old vertex count. Callers must
// therefore set the vertex count first and the class indices afterwards.
void cGeometryDataContainer::SetLinkageVertexCount(uint32 linkage, uint32 count) {
  cGeomLinkage& l = mLinkages[linkage];
  l.mnVertexCount = count;
  for (auto& a : l.mClassIndices) a.clear();
}

void cGeometryDataContainer::SetLinkageClassIndices(uint32 linkage, uint32 elementClass, const uint16* indices,
                                                    uint32 count) {
  // Only classes 0 to 2 have an index list; other classes are ignored.
  if (elementClass > 2) return;
  auto& a = mLinkages[linkage].mClassIndices[elementClass];
  // A null or empty input clears the list, which puts the class back to counting through the
  // vertices.
  if (indices && count)
    a.assign(indices, indices + count);
  else
    a.clear();
}

void cGeometryDataContainer::ClearLinkageClassIndices(uint32 linkage, uint32 elementClass) {
  if (elementClass <= 2) mLinkages[linkage].mClassIndices[elementClass].clear();
}

uint32 cGeometryDataContainer::AddGroup(uint32 primitiveType, const char* name, uint32 linkage, sint32 flags) {
  cGeomGroup& g = mGroups.emplace_back();
  g.mnIndex = uint32(mGroups.size() - 1);
  g.mnPrimitiveType = primitiveType;
  // Assigning a null pointer to a std::string is undefined, so a missing name becomes an empty
  // one.
  g.msName = name ? name : "";
  // The linkage number is stored unchecked; it must name an existing linkage for the written
  // record to be readable again.
  g.mnLinkage = linkage;
  g.mnFlags = flags;
  return g.mnIndex;
}

void cGeometryDataContainer::SetGroupVertexIndices(uint32 group, const uint16* indices, uint32 count) {
  cGeomGroup& g = mGroups[group];
  if (indices && count)
    g.mVertexIndices.assign(indices, indices + count);
  else
    g.mVertexIndices.clear();
  // Taken from the stored list, not from the argument, so null indices with a nonzero count still
  // give zero.
  g.mnVertexIndexCount = uint32(g.mVertexIndices.size());
}

void cGeometryDataContainer::SetGroupVertexIndicesAndFlags(uint32 group, const uint16* indices, uint32 count,
                                                           sint32 flags) {
  SetGroupVertexIndices(group, indices, count);
  mGroups[group].mnFlags = flags;
}

void cGeometryDataContainer::SetGroupVertexIndicesAndBones(uint32 group, const uint16* indices, uint32 count,
                                                           const uint16* bones, uint32 boneCount) {
  SetGroupVertexIndices(group, indices, count);
  cGeomGroup& g = mGroups[group];
  if (bones && boneCount)
    g.mRemappedBoneIndices.assign(bones, bones + boneCount);
  else
    g.mRemappedBoneIndices.clear();
  // Write uses this count as the length prefix of the bone list, so it must match the list size.
  g.mnBoneCount = uint32(g.mRemappedBoneIndices.size());
}

void cGeometryDataContainer::SetBoneMesh(uint32 bone, cGeometryMesh* mesh) {
  // Grows the array to reach the bone and leaves the skipped slots null: setting bone 5 in an
  // empty array gives six slots, the first five without a mesh. Widening before adding one keeps
  // the largest 32-bit bone number from wrapping to zero where size_t is 64 bits.
  if (bone >= mBoneMeshes.size()) mBoneMeshes.resize(size_t(bone) + 1);
  mBoneMeshes[bone] = mesh;
}

cGeomRange<uint16> cGeometryDataContainer::GetElementIndexRange(uint32 element) const {
  // A number past the end gives the same empty range as a dense element, so the caller cannot tell
  // the two apart here.
  if (element >= mElements.size()) return {};
  return Of(mElements[element].mElemIndices);
}

// Returns the stored list if the class has one, otherwise a counting range with the length of the
// linkage's vertex count and no list behind it. Class 3 and above take the second way too. The
// linkage number must be valid.
cGeomRange<uint16> cGeometryDataContainer::GetLinkageClassIndexRange(uint32 linkage, uint32 elementClass) const {
  const cGeomLinkage& l = mLinkages[linkage];
  if (elementClass <= 2 && !l.mClassIndices[elementClass].empty()) return Of(l.mClassIndices[elementClass]);
  cGeomRange<uint16> r;
  r.mbCounting = true;
  r.mnCount = l.mnVertexCount;
  return r;
}

// Tells a stored list from the counting fallback, which GetLinkageClassIndexRange returns without
// complaint. Class 3 has no list of its own and counts as present as soon as the linkage has
// vertices.
bool cGeometryDataContainer::HasLinkageClassIndices(uint32 linkage, uint32 elementClass) const {
  const cGeomLinkage& l = mLinkages[linkage];
  if (elementClass <= 2) return !l.mClassIndices[elementClass].empty();
  if (elementClass == 3) return l.mnVertexCount != 0;
  return false;
}

// Returns a copy with a reference taken for the caller. Arrays are copied by value and the
// bounding mesh is duplicated, but the bone meshes are shared through their reference-counted
// pointers, so changing one of them shows in both containers. Name and segment are not copied
// here.
cGeometryDataContainer* cGeometryDataContainer::Clone() const {
  cGeometryDataContainer* copy = new cGeometryDataContainer();
  copy->AddRef();
  copy->mElements = mElements;
  copy->mLinkages = mLinkages;
  copy->mGroups = mGroups;
  copy->mTransforms = mTransforms;
  copy->mStringPairs = mStringPairs;
  copy->mBoneMeshes = mBoneMeshes;
  if (mBoundingMesh) copy->mBoundingMesh.Attach(mBoundingMesh->Clone());
  return copy;
}

// Overwrites a linkage that already exists in the other container but keeps that one's own index.
// The element numbers are copied unchanged, so they must mean the same elements there.
void cGeometryDataContainer::CopyLinkageTo(uint32 linkage, cGeometryDataContainer& other, uint32 target) const {
  const uint32 index = other.mLinkages[target].mnIndex;
  other.mLinkages[target] = mLinkages[linkage];
  other.mLinkages[target].mnIndex = index;
}

void cGeometryDataContainer::AppendGroupTo(uint32 group, cGeometryDataContainer& other, uint32 linkage) const {
  // Working on a copy keeps this valid when both containers are the same, since push_back may then
  // move the source group in memory.
  cGeomGroup g = mGroups[group];
  g.mnIndex = uint32(other.mGroups.size());
  g.mnLinkage = linkage;
  other.mGroups.push_back(std::move(g));
}

// ---------------------------------------------------------------- stream

namespace {

void WriteList(cISGResourceWriter& out, const std::vector<uint16>& list) {
  out.WriteUint32(uint32(list.size()));
  if (!list.empty()) out.WriteBytes(list.data(), uint32(list.size() * 2));  // the values as held, little-endian
}

void WriteMesh(cISGResourceWriter& out, const cGeometryMesh* mesh) {
  // A null mesh and one without vertices are both written as a single zero, with no index count
  // after it; ReadMesh gives null back for either.
  if (!mesh || mesh->mVertices.empty()) {
    out.WriteUint32(0);
    return;
  }
  out.WriteUint32(uint32(mesh->mVertices.size()));
  out.WriteUint32(uint32(mesh->mIndices.size()));
  for (const cVector3& v : mesh->mVertices) {
    out.WriteFloat(v.x);
    out.WriteFloat(v.y);
    out.WriteFloat(v.z);
  }
  if (!mesh->mIndices.empty()) out.WriteBytes(mesh->mIndices.data(), uint32(mesh->mIndices.size() * 2));
}

// `count` values of 16 bits, or of 32 bits truncated to 16 when `wide`;
// fails when they cannot fit in what is left of the record.
bool ReadValues(cISGResourceReader& in, uint32 count, bool wide, std::vector<uint16>& out) {
  // The product is taken in 64 bits: a count of 0x80000000 times 2 would wrap to zero in 32 bits
  // and pass. Testing before the resize also keeps a damaged count from causing a huge allocation.
  const uint64 width = wide ? 4 : 2;
  if (uint64(count) * width > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  out.resize(count);
  if (!wide) return count == 0 || in.ReadBytes(out.data(), count * 2);
  std::vector<uint32> wideValues(count);
  if (count && !in.ReadBytes(wideValues.data(), count * 4)) return false;
  // Only the low 16 bits survive, so a stored 65537 becomes 1; the range checks of the callers see
  // the shortened value.
  for (uint32 i = 0; i < count; ++i) out[i] = uint16(wideValues[i]);
  return true;
}

bool ReadList(cISGResourceReader& in, bool wide, std::vector<uint16>& out) {
  uint32 n = 0;
  return in.ReadUint32(n) && ReadValues(in, n, wide, out);
}

// The most vertices a mesh, linkage or sparse element can have: vertex
// indices are 16-bit.
constexpr uint32 kMostVertices = 65536;

// At least `perItem` bytes stand behind each of `count` records.
bool CountFits(cISGResourceReader& in, uint32 count, uint64 perItem) {
  // Callers pass the smallest possible size of one record, so this bounds the resize that follows
  // but does not promise that the records are complete.
  if (uint64(count) * perItem <= in.BytesLeft()) return true;
  in.Fail();
  return false;
}

// Reads what WriteMesh wrote. A vertex count of zero succeeds with a null mesh, and on failure the
// output is either untouched or null, never a half-read mesh.
bool ReadMesh(cISGResourceReader& in, bool wideIndices, cJQRefPtr<cGeometryMesh>& out) {
  uint32 vertexCount = 0, indexCount = 0;
  if (!in.ReadUint32(vertexCount)) return false;
  out.Clear();
  if (vertexCount == 0) return true;
  if (!in.ReadUint32(indexCount)) return false;
  // 16-bit vertex numbers: at most 65,536 vertices; three indices a triangle.
  if (vertexCount > kMostVertices || indexCount % 3 != 0 || !CountFits(in, vertexCount, 12)) return false;
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  mesh->mVertices.resize(vertexCount);
  for (cVector3& v : mesh->mVertices)
    if (!in.ReadFloat(v.x) || !in.ReadFloat(v.y) || !in.ReadFloat(v.z)) return false;
  if (!ReadValues(in, indexCount, wideIndices, mesh->mIndices)) return false;
  // Indices can only be checked once they are all read; each must name one of the vertices above.
  for (uint16 i : mesh->mIndices)
    if (i >= vertexCount) return false;
  out = mesh;
  return true;
}

}  // namespace

// Writes lists and mesh indices in 16 bits, so the class descriptor has to carry a version above 3
// for ReadRecord to read them at that width. The order of fields below is the record layout.
bool cGeometryDataContainer::Write(cISGResourceWriter& out) {
  CheckIntegrity();
  out.WriteClassDescriptor(GetClassDescriptor());
  WriteResourceBlock(out);
  out.WriteUint32(uint32(mElements.size()));
  for (const cGeomElement& e : mElements) {
    out.WriteUint32(e.mnItemCount);
    out.WriteUint32(e.mnUsage);
    out.WriteUint32(e.mnUsageIndex);
    out.WriteUint32(e.mnDataType);
    out.WriteUint32(e.mnClass);
    out.WriteUint32(uint32(e.mData.size()));
    if (!e.mData.empty()) out.WriteBytes(e.mData.data(), uint32(e.mData.size()));
    WriteList(out, e.mElemIndices);
  }
  out.WriteUint32(uint32(mLinkages.size()));
  for (const cGeomLinkage& l : mLinkages) {
    WriteList(out, l.mEltArrayIndices);
    out.WriteUint32(l.mnVertexCount);
    // Repeats the length already written in front of the element list; the reader compares the
    // two.
    out.WriteUint32(l.mnEltCount);
    for (const auto& a : l.mClassIndices) WriteList(out, a);
  }
  out.WriteUint32(uint32(mGroups.size()));
  for (const cGeomGroup& g : mGroups) {
    out.WriteUint32(g.mnPrimitiveType);
    out.WriteUint32(g.mnLinkage);
    out.WriteString(g.msName.data(), uint32(g.msName.size()));
    WriteList(out, g.mVertexIndices);
    out.WriteSint32(g.mnFlags);
    // Serves as the length of the bone list that follows, which is why no WriteList is used here.
    out.WriteUint32(g.mnBoneCount);
    if (g.mnBoneCount) out.WriteBytes(g.mRemappedBoneIndices.data(), uint32(g.mRemappedBoneIndices.size() * 2));
  }
  out.WriteUint32(uint32(mTransforms.size()));
  for (const cRigidTransform& t : mTransforms) {
    out.WriteFloat(t.mqRotation.x);
    out.WriteFloat(t.mqRotation.y);
    out.WriteFloat(t.mqRotation.z);
    out.WriteFloat(t.mqRotation.w);
    out.WriteFloat(t.mvTranslation.x);
    out.WriteFloat(t.mvTranslation.y);
    out.WriteFloat(t.mvTranslation.z);
  }
  out.WriteUint32(uint32(mStringPairs.size()));
  for (const auto& p : mStringPairs) {
    out.WriteString(p.first.data(), uint32(p.first.size()));
    out.WriteString(p.second.data(), uint32(p.second.size()));
  }
  // The bounding mesh is written even when absent, as a zero, so the bone mesh count always has a
  // fixed place after it.
  WriteMesh(out, mBoundingMesh.get());
  out.WriteUint32(uint32(mBoneMeshes.size()));
  for (const auto& m : mBoneMeshes) WriteMesh(out, m.get());
  return !out.Failed();
}

// Wraps ReadRecord so that a failure restores the name, the named flag and the segment; ReadRecord
// itself protects the geometry arrays.
bool cGeometryDataContainer::Read(cISGResourceReader& in) {
  // The resource block comes first in the record and renames the container
  // as it is read; a record that fails later must not leave the container
  // under the name and segment of the record it refused.
  const cNameHandle name = mName;
  const bool named = mbNamed;
  cJQDBSegment* segment = mpSegment;
  // Reading may replace the segment and drop the container's hold on it, so a reference of its own
  // keeps the pointer usable for the restore. It is released below on success and failure alike.
  if (segment) segment->AddRef();
  const bool ok = ReadRecord(in);
  if (!ok) {
    mName = name;
    mbNamed = named;
    SetSegment(segment);
  }
  if (segment) segment->Release();
  return ok;
}

bool cGeometryDataContainer::ReadRecord(cISGResourceReader& in) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadResourceBlock(in)) return false;
  // The version sets the widths: up to 2, lists are 32-bit; up to 3, mesh indices are 32-bit;
  // above 1, groups carry bone indices. A version 3 record thus mixes 16-bit lists with 32-bit
  // mesh indices.
  const uint32 version = d.mnVersion;
  const bool wideLists = version <= 2;

  // Everything is read into fresh arrays and swapped in only once the whole
  // record has read and checked.
  std::vector<cGeomElement> elements;
  std::vector<cGeomLinkage> linkages;
  std::vector<cGeomGroup> groups;
  std::vector<cRigidTransform> transforms;
  std::vector<std::pair<std::string, std::string>> pairs;
  cJQRefPtr<cGeometryMesh> bounding;
  std::vector<cJQRefPtr<cGeometryMesh>> boneMeshes;

  uint32 count = 0;
  // 28 bytes is the smallest element: six 32-bit fields and the count of an empty index list.
  if (!in.ReadUint32(count) || !CountFits(in, count, 28)) return false;
  elements.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    cGeomElement& e = elements[i];
    e.mnIndex = i;
    uint32 byteCount = 0;
    if (!in.ReadUint32(e.mnItemCount) || !in.ReadUint32(e.mnUsage) || !in.ReadUint32(e.mnUsageIndex) ||
        !in.ReadUint32(e.mnDataType) || !in.ReadUint32(e.mnClass) || !in.ReadUint32(byteCount))
      return false;
    const uint32 size = GeomDataTypeSize(e.mnDataType);
    // The class may be 0 to 3, and the byte count is held against what is left before memory is
    // taken for it.
    if (size == 0 || e.mnClass > 3 || !CountFits(in, byteCount, 1)) return false;
    e.mData.resize(byteCount);
    if (byteCount && !in.ReadBytes(e.mData.data(), byteCount)) return false;
    if (!ReadList(in, wideLists, e.mElemIndices)) return false;
    // Dense: one entry per item; sparse: one entry per listed vertex, each
    // vertex inside the item count.
    const uint64 entries = e.mElemIndices.empty() ? e.mnItemCount : e.mElemIndices.size();
    // With 12-byte entries, a dense element of 100 items needs 1200 bytes, while a sparse one
    // listing 10 vertices needs 120 whatever its item count. The 64-bit product cannot wrap.
    if (uint64(byteCount) != entries * size) return false;
    // A sparse element's item count is its mesh's vertex count.
    if (!e.mElemIndices.empty() && e.mnItemCount > kMostVertices) return false;
    for (uint16 v : e.mElemIndices)
      if (v >= e.mnItemCount) return false;
  }

  // 24 bytes is the smallest linkage: four empty lists and two counts, at four bytes each.
  if (!in.ReadUint32(count) || !CountFits(in, count, 24)) return false;
  linkages.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    cGeomLinkage& l = linkages[i];
    l.mnIndex = i;
    if (!ReadList(in, wideLists, l.mEltArrayIndices) || !in.ReadUint32(l.mnVertexCount) ||
        !in.ReadUint32(l.mnEltCount))
      return false;
    for (auto& a : l.mClassIndices)
      if (!ReadList(in, wideLists, a)) return false;
    // Vertices are numbered in 16 bits everywhere in the record (class and
    // group vertex indices, meshes): a linkage of more than 65536 vertices is
    // a count the record cannot hold, which a walk over it would spend long on.
    if (l.mnEltCount != l.mEltArrayIndices.size() || l.mnVertexCount > kMostVertices) return false;
    for (uint16 element : l.mEltArrayIndices) {
      if (element >= elements.size()) return false;
      // A class index picks an entry of every element of its class.
      const cGeomElement& e = elements[element];
      // Class 3 has no index list, so there is nothing to check for it.
      if (e.mnClass <= 2)
        for (uint16 entry : l.mClassIndices[e.mnClass])
          if (entry >= e.mnItemCount) return false;
    }
  }

  // The smallest group has four 32-bit values and at least one byte of string, 17 in all; the bone
  // count, present above version 1, makes it 21.
  if (!in.ReadUint32(count) || !CountFits(in, count, version > 1 ? 21 : 17)) return false;
  groups.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    cGeomGroup& g = groups[i];
    g.mnIndex = i;
    // The flags are signed but are read through an unsigned reference, which keeps the same 32
    // bits.
    if (!in.ReadUint32(g.mnPrimitiveType) || !in.ReadUint32(g.mnLinkage) || !in.ReadString(g.msName) ||
        !ReadList(in, wideLists, g.mVertexIndices) || !in.ReadUint32(reinterpret_cast<uint32&>(g.mnFlags)))
      return false;
    g.mnVertexIndexCount = uint32(g.mVertexIndices.size());
    if (version > 1) {
      if (!in.ReadUint32(g.mnBoneCount) || !ReadValues(in, g.mnBoneCount, wideLists, g.mRemappedBoneIndices))
        return false;
    }
    // This test must come before the next line, which uses the number to index the linkages.
    if (g.mnLinkage >= linkages.size()) return false;
    const uint32 vertexCount = linkages[g.mnLinkage].mnVertexCount;
    for (uint16 v : g.mVertexIndices)
      if (v >= vertexCount) return false;
  }

  if (!in.ReadUint32(count) || !CountFits(in, count, 28)) return false;
  transforms.resize(count);
  for (cRigidTransform& t : transforms)
    if (!in.ReadFloat(t.mqRotation.x) || !in.ReadFloat(t.mqRotation.y) || !in.ReadFloat(t.mqRotation.z) ||
        !in.ReadFloat(t.mqRotation.w) || !in.ReadFloat(t.mvTranslation.x) || !in.ReadFloat(t.mvTranslation.y) ||
        !in.ReadFloat(t.mvTranslation.z))
      return false;

  if (!in.ReadUint32(count) || !CountFits(in, count, 2)) return false;
  pairs.resize(count);
  for (auto& p : pairs)
    if (!in.ReadString(p.first) || !in.ReadString(p.second)) return false;

  const bool wideMeshIndices = version <= 3;
  if (!ReadMesh(in, wideMeshIndices, bounding)) return false;
  // A bone slot takes at least the four bytes of its vertex count, which is all that an empty mesh
  // stores.
  if (!in.ReadUint32(count) || !CountFits(in, count, 4)) return false;
  boneMeshes.resize(count);
  for (auto& m : boneMeshes)
    if (!ReadMesh(in, wideMeshIndices, m)) return false;
  if (in.Failed()) return false;

  // From here on nothing can refuse the record. The swaps leave the previous contents in the
  // locals, which free them on return.
  mElements.swap(elements);
  mLinkages.swap(linkages);
  mGroups.swap(groups);
  mTransforms.swap(transforms);
  mStringPairs.swap(pairs);
  mBoundingMesh = bounding;
  mBoneMeshes.swap(boneMeshes);
  return true;
}

// Creates an object by class id and returns it with one reference for the caller. An unknown id
// gives null.
cIJQUnknown* SGCreateGeometryObject(uint32 clsid) {
  cSGResource* r = nullptr;
  switch (clsid) {
    case kClsidGeometryDataContainer: r = new cGeometryDataContainer(); break;
    default: return nullptr;
  }
  r->AddRef();
  return r;
}
