/*
 * Turns polygons whose corners index positions, normals, texture coordinates and colours
 * separately into welded triangle groups, and hands them to a geometry data container with 16-bit
 * indices. Begin fixes the bases of a feed, the Add calls fill the arrays and the pending corner
 * lists, and EndPolygon moves those lists into a group chosen by the attributes present. End then
 * unifies, welds, marks, merges and gathers in an order where each pass relies on the one before.
 * Build only reads mData, so it belongs after End or Read. Write and Read carry the same data
 * through a stream.
 */
#include "scenegraph/geometry/IndexedMeshBuilder.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>

#include "framework/util/JQLog.h"

namespace {

// Stands for an absent index and for a group without tuples. Being the greatest uint32 it also
// sorts behind real indices, and it serves as the starting minimum in StableSortBy.
constexpr uint32 kNone = 0xFFFFFFFFu;
// An influence counts above this weight, a morph delta above this squared
// length (the exact float values the deformation test has always used).
const float kInfluenceThreshold = std::bit_cast<float>(uint32(0x38D1B717));
const float kDeltaThreshold = std::bit_cast<float>(uint32(0x322BCC76));

// Makes the lookup key for SetGroupName; null gives the empty key. The cast matters because
// tolower is undefined for a negative char, which bytes above 127 can be.
std::string Lower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reorders `perm` stably by key(perm[i]). Keys in a range not much wider
// than the list are placed by counting; anything else takes a stable sort.
template <class tKey>
void StableSortBy(std::vector<uint32>& perm, std::vector<uint32>& scratch, tKey key) {
  if (perm.size() < 2) return;
  uint32 lo = kNone, hi = 0;
  for (uint32 p : perm) {
    const uint32 k = key(p);
    lo = std::min(lo, k);
    hi = std::max(hi, k);
  }
  // With one key for the whole list the present order is already the stable result.
  if (lo == hi) return;
  // Taken in 64 bits because keys 0 and 0xFFFFFFFF together would make a 32-bit span wrap to 0.
  const uint64 span = uint64(hi) - lo + 1;
  // The counting table costs one entry per key in the span. For 100 entries a span of up to 1424
  // is counted; a wider one is sorted by comparison.
  if (span > uint64(perm.size()) * 4 + 1024) {
    std::stable_sort(perm.begin(), perm.end(), [&](uint32 a, uint32 b) { return key(a) < key(b); });
    return;
  }
  // Counts are stored one slot up so that the running sum leaves the first output place of key k
  // in starts[k - lo]. Keys 5, 3, 5 give the table 0, 1, 1, 3: the 3 goes to place 0 and the two
  // 5s to places 1 and 2 in their old order, which keeps the sort stable.
  std::vector<uint32> starts(size_t(span) + 1, 0);
  for (uint32 p : perm) ++starts[key(p) - lo + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  scratch.resize(perm.size());
  for (uint32 p : perm) scratch[starts[key(p) - lo]++] = p;
  perm.swap(scratch);
}

// Cuts each index to its low 16 bits without a check; Build calls it only after AllBelow has
// passed the lists against 65536.
std::vector<uint16> Low16(const std::vector<uint32>& list) {
  std::vector<uint16> out(list.size());
  for (size_t i = 0; i < list.size(); ++i) out[i] = uint16(list[i]);
  return out;
}

// True for an empty list. The limit is 64 bits wide so that array sizes can be passed without
// narrowing.
bool AllBelow(const std::vector<uint32>& list, uint64 limit) {
  for (uint32 v : list)
    if (v >= limit) return false;
  return true;
}

}  // namespace

// Packs four floats into one word with the first component in the top byte. The scale is 256 with
// a cap of 255, so 0.5 gives 128 and 1.0 gives 255; (1, 0.5, 0, 1) becomes 0xFF8000FF.
uint32 PackMeshColor(const float* rgba) {
  uint32 packed = 0;
  for (int i = 0; i < 4; ++i) {
    // Clamped as a float first, so that no value is converted out of range.
    float v = rgba[i] * 256.0f;
    // The comparison is false for a NaN as well as for negative values, so both become 0 and never
    // reach the integer conversion.
    v = v > 0.0f ? std::nearbyint(std::min(v, 255.0f)) : 0.0f;
    packed = (packed << 8) | uint32(v);
  }
  return packed;
}

bool cIndexedMeshBuilder::QueryInterface(uint32 iid, void** out) {
  // This branch adds no reference for the pointer it hands out. Other ids, and a null out, are
  // left to the base class.
  if (out && iid == kIIDIndexedMeshBuilder) {
    *out = static_cast<cIIndexedMeshBuilder*>(this);
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- input

void cIndexedMeshBuilder::Begin(bool append) {
  // Starts a feed, either on an empty mesh or behind the geometry already held. The bases recorded
  // below let the caller count its indices from 0 in both cases.
  mbBuilding = true;
  cIndexedMeshData& d = mData;
  if (append) {
    // After End every set is addressed by the class index: each set's
    // corner list becomes a copy of it, so that End can unify again.
    for (cIndexedMeshGroup& g : d.mGroupArray) {
      // Keeps the seven attribute bits and drops the deformation marks. MarkDeformedGroups only
      // ever adds marks, so stale ones would otherwise survive the next End.
      g.mnFlags &= 0x7F;
      for (uint32 s = 0; s < 4; ++s)
        if (g.mnFlags & (kMeshHasTexCoords0 << s)) g.mTexCoordIndices[s] = g.mClassIndices;
      for (uint32 c = 0; c < 2; ++c)
        if (g.mnFlags & (kMeshHasColors0 << c)) g.mColorIndices[c] = g.mClassIndices;
      g.mClassIndices.clear();
    }
  } else {
    d = cIndexedMeshData{};
    mNameLookup.clear();
  }
  // EndPolygon searches for a matching group from here on, so new polygons do not enter groups
  // kept from an earlier feed, whose corners are already welded.
  mnGroupSearchStart = uint32(d.mGroupArray.size());
  // With 100 positions already held, index 3 of this feed is stored as 103.
  mnPositionBase = uint32(d.mPositionArray.size());
  mnNormalBase = uint32(d.mNormalArray.size());
  for (uint32 s = 0; s < 4; ++s) mnTexCoordBase[s] = uint32(d.mTexCoordArrays[s].size());
  for (uint32 c = 0; c < 2; ++c) mnColorBase[c] = uint32(d.mColorArrays[c].size());
  d.mnReserved = 0;
  // No range is open, so the first polygon opens one even if its group and name match the last
  // range of an earlier feed.
  mnLastRangeName = -1;
  mnCurrentGroup = -1;
}

// Applies to data added from now on; what is already stored is not transformed again. Normals take
// the inverse transpose so that they stay perpendicular to their surface under uneven scaling.
void cIndexedMeshBuilder::SetTransform(const cTransform& transform) {
  mTransform = transform;
  mNormalMatrix = transform.mMatrix.Invert().Transpose();
}

// Stores the points already transformed, so the transform has to be set first. The morph methods
// below measure against these stored values.
void cIndexedMeshBuilder::AddPositions(uint32 count, const cVector3* points) {
  if (!points) return;
  for (uint32 i = 0; i < count; ++i) mData.mPositionArray.push_back(mTransform.TransformPoint(points[i]));
}

void cIndexedMeshBuilder::AddNormals(uint32 count, const cVector3* normals) {
  if (!normals) return;
  // A zero normal stays zero instead of being divided by its length.
  for (uint32 i = 0; i < count; ++i) mData.mNormalArray.push_back((mNormalMatrix * normals[i]).Normalized());
}

// Reads two floats per entry from a flat array. A set past the fourth is ignored, as is a null
// array.
void cIndexedMeshBuilder::AddTexCoords(uint32 count, const float* uvs, uint32 set) {
  if (!uvs || set >= 4) return;
  for (uint32 i = 0; i < count; ++i) mData.mTexCoordArrays[set].push_back({{uvs[2 * i], uvs[2 * i + 1]}});
}

void cIndexedMeshBuilder::AddColors(uint32 count, const float* rgba, uint32 set) {
  if (!rgba || set >= 2) return;
  for (uint32 i = 0; i < count; ++i) mData.mColorArrays[set].push_back(PackMeshColor(rgba + 4 * i));
}

// Both arrays are resized together because Write stores one bone count for the two of them.
// Lowering the count discards the bones behind it.
void cIndexedMeshBuilder::SetBoneCount(uint32 count) {
  mData.mBoneTransformArray.resize(count);
  mData.mBoneInfluencesArray.resize(count);
}

void cIndexedMeshBuilder::SetBoneTransform(uint32 bone, const cRigidTransform& transform) {
  if (bone < mData.mBoneTransformArray.size()) mData.mBoneTransformArray[bone] = transform;
}

void cIndexedMeshBuilder::AddBoneInfluences(uint32 bone, uint32 count, const uint32* positionIndices,
                                            const float* weights) {
  // Indices and weights are appended in pairs, and the stream relies on that: it stores one count
  // for both lists. Calls for the same bone accumulate.
  if (bone >= mData.mBoneInfluencesArray.size() || !positionIndices || !weights) return;
  cBoneInfluenceList& list = mData.mBoneInfluencesArray[bone];
  for (uint32 i = 0; i < count; ++i) {
    list.mIndices.push_back(positionIndices[i] + mnPositionBase);
    list.mWeights.push_back(weights[i]);
  }
}

void cIndexedMeshBuilder::SetMorphTargetNames(uint32 target, const char* groupName, const char* channelName) {
  // A target that does not exist yet is ignored; naming one does not create it.
  if (target >= mData.mMorphTargetArray.size()) return;
  mData.mMorphTargetArray[target].mGroupName = groupName ? groupName : "";
  mData.mMorphTargetArray[target].mChannelName = channelName ? channelName : "";
}

void cIndexedMeshBuilder::AddMorphPositions(uint32 target, uint32 count, const cVector3* points) {
  if (!points) return;
  for (uint32 i = 0; i < count; ++i) AddMorphPosition(target, i, points[i]);
}

void cIndexedMeshBuilder::AddMorphPosition(uint32 target, uint32 positionIndex, const cVector3& point) {
  // The delta is the transformed target point minus the stored, already transformed position. The
  // base position must therefore have been added before, and under the same transform, or the
  // delta would also contain the difference between the transforms. A point without a stored
  // position is dropped.
  const uint32 v = mnPositionBase + positionIndex;
  if (target >= mData.mMorphTargetArray.size() || v >= mData.mPositionArray.size()) return;
  cMorphTargetRecord& t = mData.mMorphTargetArray[target];
  t.mPositionIndices.push_back(v);
  t.mPositionDeltas.push_back(mTransform.TransformPoint(point) - mData.mPositionArray[v]);
}

void cIndexedMeshBuilder::AddMorphNormals(uint32 target, uint32 count, const cVector3* normals) {
  if (!normals) return;
  for (uint32 i = 0; i < count; ++i) AddMorphNormal(target, i, normals[i]);
}

void cIndexedMeshBuilder::AddMorphNormal(uint32 target, uint32 normalIndex, const cVector3& normal) {
  // Works as for positions: the base normal must be stored already, and both normals are unit
  // length or zero when they are subtracted.
  const uint32 v = mnNormalBase + normalIndex;
  if (target >= mData.mMorphTargetArray.size() || v >= mData.mNormalArray.size()) return;
  cMorphTargetRecord& t = mData.mMorphTargetArray[target];
  t.mNormalIndices.push_back(v);
  t.mNormalDeltas.push_back((mNormalMatrix * normal).Normalized() - mData.mNormalArray[v]);
}

void cIndexedMeshBuilder::AddMorphPositionDeltas(uint32 target, uint32 count, const cVector3* deltas,
                                                 const uint32* positionIndices) {
  if (target >= mData.mMorphTargetArray.size() || !deltas || !positionIndices) return;
  cMorphTargetRecord& t = mData.mMorphTargetArray[target];
  for (uint32 i = 0; i < count; ++i) {
    t.mPositionIndices.push_back(mnPositionBase + positionIndices[i]);
    // A delta is a difference of points, so it goes through TransformVector instead of
    // TransformPoint. Nothing is read from the position array here, so the positions may be added
    // later.
    t.mPositionDeltas.push_back(mTransform.TransformVector(deltas[i]));
  }
}

void cIndexedMeshBuilder::AddMorphNormalDeltas(uint32 target, uint32 count, const cVector3* deltas,
                                               const uint32* normalIndices) {
  if (target >= mData.mMorphTargetArray.size() || !deltas || !normalIndices) return;
  // The normal matrix scaled by the length of its first column (a singular
  // transform's normal matrix is zero and stays so).
  cMatrix3 n = mNormalMatrix;
  // Takes a uniform scale back out of the normal matrix. A transform that scales by 2 has a normal
  // matrix of 0.5 times the rotation; its first column has length 0.5, and dividing by that leaves
  // the rotation alone.
  const float scale = n.Column(0).Length();
  if (scale != 0.0f)
    for (float& e : n.m) e /= scale;
  cMorphTargetRecord& t = mData.mMorphTargetArray[target];
  for (uint32 i = 0; i < count; ++i) {
    t.mNormalIndices.push_back(mnNormalBase + normalIndices[i]);
    t.mNormalDeltas.push_back(n * deltas[i]);
  }
}

void cIndexedMeshBuilder::AddMorphNormalDelta(uint32 target, uint32 normalIndex, const cVector3& delta) {
  if (target >= mData.mMorphTargetArray.size()) return;
  cMorphTargetRecord& t = mData.mMorphTargetArray[target];
  t.mNormalIndices.push_back(mnNormalBase + normalIndex);
  t.mNormalDeltas.push_back(mNormalMatrix * delta);
}

void cIndexedMeshBuilder::SetGroupName(const char* name) {
  // Names are matched without regard to case, and the first spelling is the one stored: "Roof"
  // followed by "ROOF" selects the same entry and keeps "Roof". Null counts as the empty name. The
  // choice holds for the polygons ended after this call.
  const std::string key = Lower(name);
  auto it = mNameLookup.find(key);
  if (it == mNameLookup.end()) {
    it = mNameLookup.emplace(key, uint32(mData.mNameArray.size())).first;
    mData.mNameArray.emplace_back(name ? name : "");
  }
  mnCurrentName = sint32(it->second);
}

void cIndexedMeshBuilder::AddPositionIndices(uint32 count, const uint32* indices, uint32 offset) {
  if (!indices) return;
  // The offset is the caller's own and is added before the feed's base, which EndPolygon adds
  // later. The corners stay pending until then.
  for (uint32 i = 0; i < count; ++i) mCornerPositions.push_back(indices[i] + offset);
}

void cIndexedMeshBuilder::AddNormalIndices(uint32 count, const uint32* indices, uint32 offset) {
  if (!indices) return;
  for (uint32 i = 0; i < count; ++i) mCornerNormals.push_back(indices[i] + offset);
}

void cIndexedMeshBuilder::AddTexCoordIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) {
  if (!indices || set >= 4) return;
  for (uint32 i = 0; i < count; ++i) mCornerTexCoords[set].push_back(indices[i] + offset);
}

void cIndexedMeshBuilder::AddColorIndices(uint32 count, const uint32* indices, uint32 set, uint32 offset) {
  if (!indices || set >= 2) return;
  for (uint32 i = 0; i < count; ++i) mCornerColors[set].push_back(indices[i] + offset);
}

void cIndexedMeshBuilder::AddIndices(uint8 mask, uint32 count, const uint32* indices, uint32 offset) {
  // Feeds one index list to several attributes at once, for meshes whose corners use the same
  // number for, say, position and normal.
  if (mask & kMeshListPositions) AddPositionIndices(count, indices, offset);
  if (mask & kMeshListNormals) AddNormalIndices(count, indices, offset);
  for (uint32 s = 0; s < 4; ++s)
    if (mask & (kMeshListTexCoords0 << s)) AddTexCoordIndices(count, indices, s, offset);
  for (uint32 c = 0; c < 2; ++c)
    if (mask & (kMeshListColors0 << c)) AddColorIndices(count, indices, c, offset);
}

uint32 cIndexedMeshBuilder::GetTexCoordCount(uint32 set) {
  // Counts what was added since Begin, leaving out entries kept by an append, so the result is
  // also the next free index of this feed.
  return set < 4 ? uint32(mData.mTexCoordArrays[set].size()) - mnTexCoordBase[set] : 0;
}

uint32 cIndexedMeshBuilder::GetColorCount(uint32 set) {
  return set < 2 ? uint32(mData.mColorArrays[set].size()) - mnColorBase[set] : 0;
}

void cIndexedMeshBuilder::EndPolygon() {
  mbPolygonOpen = false;
  // The number of position indices decides how many corners the polygon has; the other lists are
  // measured against it.
  const uint32 n = uint32(mCornerPositions.size());
  // The order of this table fixes the flag bits: normals are bit 0, the texture coordinate sets
  // bits 1 to 4 and the colour sets bits 5 and 6. A polygon with normals and texture coordinate
  // set 0 gets flags 3.
  std::vector<uint32>* lists[7] = {&mCornerNormals};
  for (uint32 s = 0; s < 4; ++s) lists[1 + s] = &mCornerTexCoords[s];
  for (uint32 c = 0; c < 2; ++c) lists[5 + c] = &mCornerColors[c];
  auto clearCorners = [&] {
    mCornerPositions.clear();
    for (auto* l : lists) l->clear();
  };
  uint32 flags = 0;
  for (uint32 i = 0; i < 7; ++i) {
    const size_t size = lists[i]->size();
    if (size == 0) continue;
    // A list must hold one index for all corners or one per corner; a
    // polygon with anything in between has no value for some corners.
    if (size > 1 && size < n) {
      JQ_LOG("geometry", 2, "IndexedMeshBuilder: polygon of %u corners with %zu indices in a list dropped", n, size);
      // The pending lists must be emptied on this path too, or the dropped corners would become
      // part of the next polygon.
      clearCorners();
      return;
    }
    flags |= 1u << i;
  }

  cIndexedMeshData& d = mData;
  // Starts as one past the last group, which doubles as "not found". Polygons with the same
  // attributes share a group, so a group's attribute lists all have one entry per corner.
  uint32 group = uint32(d.mGroupArray.size());
  for (uint32 g = mnGroupSearchStart; g < d.mGroupArray.size(); ++g)
    if (d.mGroupArray[g].mnFlags == flags) {
      group = g;
      break;
    }
  if (group == d.mGroupArray.size()) d.mGroupArray.emplace_back().mnFlags = flags;
  cIndexedMeshGroup& g = d.mGroupArray[group];

  // Triangle indices count corners within the group, so the polygon's corners begin where the
  // group ended before it.
  const uint32 first = g.mnVertexCount;
  auto append = [n](std::vector<uint32>& to, const std::vector<uint32>& from, uint32 base) {
    // A single index is repeated for the n corners, as with one flat normal for a whole face.
    // Entries beyond the n-th of a longer list are not used.
    if (from.size() == 1)
      to.insert(to.end(), n, base + from[0]);
    else
      for (uint32 i = 0; i < n; ++i) to.push_back(base + from[i]);
  };
  for (uint32 i = 0; i < n; ++i) g.mPositionIndices.push_back(mnPositionBase + mCornerPositions[i]);
  if (flags & kMeshHasNormals) append(g.mNormalIndices, mCornerNormals, mnNormalBase);
  for (uint32 s = 0; s < 4; ++s)
    if (flags & (kMeshHasTexCoords0 << s)) append(g.mTexCoordIndices[s], mCornerTexCoords[s], mnTexCoordBase[s]);
  for (uint32 c = 0; c < 2; ++c)
    if (flags & (kMeshHasColors0 << c)) append(g.mColorIndices[c], mCornerColors[c], mnColorBase[c]);
  g.mnVertexCount = uint32(g.mPositionIndices.size());

  // A range is a run of triangles with one name in one group. A change of either closes the open
  // range at its own group's present length and opens another; an end of -1 means that the range
  // is still open. This has to happen before the triangles are added, since the new range starts
  // at the present length.
  if (mnCurrentGroup != sint32(group) || mnCurrentName != mnLastRangeName) {
    if (mnCurrentGroup >= 0)
      d.mRangeArray.back().mnEndIndex = sint32(d.mGroupArray[mnCurrentGroup].mTriangleIndices.size());
    d.mRangeArray.push_back({mnCurrentName, sint32(group), sint32(g.mTriangleIndices.size()), -1});
  }
  mnLastRangeName = mnCurrentName;
  mnCurrentGroup = sint32(group);

  // Splits the polygon into a fan around its first corner. Four corners starting at 4 give (4, 5,
  // 6) and (4, 6, 7). With fewer than three corners no triangle is made, though the corners have
  // been stored.
  for (uint32 k = 2; k < n; ++k) g.mTriangleIndices.insert(g.mTriangleIndices.end(), {first, first + k - 1, first + k});
  clearCorners();
}

// ---------------------------------------------------------------- End

void cIndexedMeshBuilder::End() {
  // The last range must get a real end before the merge: an end of -1 would reach over triangles
  // appended from other groups.
  if (mnCurrentGroup >= 0 && !mData.mRangeArray.empty())
    mData.mRangeArray.back().mnEndIndex = sint32(mData.mGroupArray[mnCurrentGroup].mTriangleIndices.size());
  // The range is closed: a second End without Begin must not close it again
  // against a group that merging has renumbered.
  mnCurrentGroup = -1;
  // The order matters. Welding compares the class indices that unifying makes, merging compares
  // flags that include the deformation marks, and gathering needs the final group numbers because
  // it rewrites the triangle lists range by range.
  UnifyAttributeIndices();
  WeldCorners();
  MarkDeformedGroups();
  MergeGroupsByFlags();
  GatherRangesByName();
  mbBuilding = false;
  // Sent last, when the passes are done and the building state is over, so the owner is told about
  // a finished mesh.
  PostToOwner(kMsgGeometryBuilderChanged, 0, nullptr);
}

void cIndexedMeshBuilder::UnifyAttributeIndices() {
  cIndexedMeshData& d = mData;
  // One tuple per corner of every group with texture coordinates or
  // colours: the six set indices, kNone where the set has none. The tuples
  // are held as one column per set that some group uses.
  auto setList = [](cIndexedMeshGroup& g, uint32 s) -> std::vector<uint32>& {
    return s < 4 ? g.mTexCoordIndices[s] : g.mColorIndices[s - 4];
  };
  // Where each group's corners begin in the combined columns; kNone marks a group with neither
  // texture coordinates nor colours, which gets no class indices.
  std::vector<uint32> groupStart(d.mGroupArray.size(), kNone);
  size_t total = 0;
  bool used[6] = {};
  for (size_t gi = 0; gi < d.mGroupArray.size(); ++gi) {
    cIndexedMeshGroup& g = d.mGroupArray[gi];
    // 0x7E covers the texture coordinate and colour bits and leaves out bit 0, the normals,
    // because normals keep an index list of their own.
    if (!(g.mnFlags & 0x7E)) continue;
    groupStart[gi] = uint32(total);
    total += g.mnVertexCount;
    for (uint32 s = 0; s < 6; ++s) used[s] = used[s] || !setList(g, s).empty();
  }
  // No corner uses a texture coordinate or colour set, so there is nothing to number and the value
  // arrays are left as they are.
  if (total == 0) {
    for (cIndexedMeshGroup& g : d.mGroupArray)
      for (uint32 s = 0; s < 6; ++s) setList(g, s).clear();
    return;
  }
  std::vector<uint32> columns[6];
  for (uint32 s = 0; s < 6; ++s)
    if (used[s]) columns[s].assign(total, kNone);
  for (size_t gi = 0; gi < d.mGroupArray.size(); ++gi) {
    cIndexedMeshGroup& g = d.mGroupArray[gi];
    if (groupStart[gi] == kNone) continue;
    for (uint32 s = 0; s < 6; ++s) {
      std::vector<uint32>& list = setList(g, s);
      // If a list is shorter than the group's corner count, the remaining corners keep kNone.
      const size_t count = std::min<size_t>(list.size(), g.mnVertexCount);
      if (count) std::copy(list.begin(), list.begin() + count, columns[s].begin() + groupStart[gi]);
      // Swapping with an empty vector also gives the memory back. The lists are finished with
      // here, since the class indices replace them.
      std::vector<uint32>().swap(list);
    }
  }

  // Sort the tuple numbers column by column from the last (a stable sort
  // per column gives the order of the whole tuple); kNone sorts after every
  // index.
  std::vector<uint32> perm(total), scratch;
  for (uint32 i = 0; i < total; ++i) perm[i] = i;
  // Going from the last set to the first makes set 0 the most significant: each stable pass keeps
  // the order of the earlier passes among equal keys. Equal tuples end up next to each other,
  // which the numbering below needs.
  for (int s = 5; s >= 0; --s) {
    if (!used[s]) continue;
    const std::vector<uint32>& col = columns[s];
    uint32 top = 0;
    for (uint32 v : col)
      if (v != kNone) top = std::max(top, v);
    // Comparing the raw values gives the same order, because kNone is already the greatest of
    // them.
    if (top >= kNone - 1) {
      std::stable_sort(perm.begin(), perm.end(), [&](uint32 a, uint32 b) { return col[a] < col[b]; });
      continue;
    }
    // Moving kNone down to top + 1 keeps it last but keeps the key span small. With indices 0 to 9
    // it becomes 10; left as it is, it would stretch the span to the whole 32-bit range and rule
    // out counting.
    StableSortBy(perm, scratch, [&col, top](uint32 i) { return col[i] == kNone ? top + 1 : col[i]; });
  }
  auto sameTuple = [&](uint32 a, uint32 b) {
    for (uint32 s = 0; s < 6; ++s)
      if (used[s] && columns[s][a] != columns[s][b]) return false;
    return true;
  };
  // Gives each distinct tuple a class number in sorted order and remembers one corner that has it.
  // Corners with (uv 3, colour 1), (uv 3, colour 2) and (uv 3, colour 1) get the classes 0, 1 and
  // 0.
  std::vector<uint32> number(total);
  std::vector<uint32> representative;
  for (size_t i = 0; i < perm.size(); ++i) {
    if (i == 0 || !sameTuple(perm[i], perm[i - 1])) representative.push_back(perm[i]);
    number[perm[i]] = uint32(representative.size() - 1);
  }

  // Each filled array is rebuilt with one value per class, so a single class index addresses all
  // of them. In the example above both classes get a copy of uv 3. Values no corner refers to
  // disappear, and a class without an index in this set gets zeros.
  for (uint32 s = 0; s < 4; ++s) {
    auto& array = d.mTexCoordArrays[s];
    if (array.empty()) continue;
    std::vector<cGeomFloat2> rebuilt(representative.size(), cGeomFloat2{{0.0f, 0.0f}});
    if (used[s])
      for (size_t k = 0; k < representative.size(); ++k) {
        const uint32 old = columns[s][representative[k]];
        if (old < array.size()) rebuilt[k] = array[old];
      }
    array.swap(rebuilt);
  }
  for (uint32 c = 0; c < 2; ++c) {
    auto& array = d.mColorArrays[c];
    if (array.empty()) continue;
    std::vector<uint32> rebuilt(representative.size(), 0);
    if (used[4 + c])
      for (size_t k = 0; k < representative.size(); ++k) {
        const uint32 old = columns[4 + c][representative[k]];
        if (old < array.size()) rebuilt[k] = array[old];
      }
    array.swap(rebuilt);
  }
  for (size_t gi = 0; gi < d.mGroupArray.size(); ++gi) {
    if (groupStart[gi] == kNone) continue;
    cIndexedMeshGroup& g = d.mGroupArray[gi];
    // One class index per corner, cut from the combined numbering; it takes the place of the six
    // lists emptied above.
    g.mClassIndices.assign(number.begin() + groupStart[gi], number.begin() + groupStart[gi] + g.mnVertexCount);
  }
}

void cIndexedMeshBuilder::WeldCorners() {
  // Joins corners of a group that agree in position, normal and class into one vertex, then
  // renumbers the triangles. The comparison is by index, so equal coordinates stored under two
  // position indices remain two vertices.
  std::vector<uint32> perm, scratch, vertexOf;
  for (cIndexedMeshGroup& g : mData.mGroupArray) {
    const uint32 n = g.mnVertexCount;
    if (n == 0) continue;
    // A list that does not have one entry per corner takes no part in the comparison and is left
    // unchanged below.
    const bool normals = g.mNormalIndices.size() == n;
    const bool classes = g.mClassIndices.size() == n;
    if (g.mPositionIndices.size() != n) continue;  // not a fed group: nothing to weld safely
    perm.resize(n);
    for (uint32 i = 0; i < n; ++i) perm[i] = i;
    // Ordered by (position, normal, class), equal corners in corner order:
    // by position first, then each run of one position by the other two.
    StableSortBy(perm, scratch, [&](uint32 i) { return g.mPositionIndices[i]; });
    if (normals || classes) {
      auto before = [&](uint32 a, uint32 b) {
        const uint32 na = normals ? g.mNormalIndices[a] : 0, nb = normals ? g.mNormalIndices[b] : 0;
        if (na != nb) return na < nb;
        return classes && g.mClassIndices[a] < g.mClassIndices[b];
      };
      for (uint32 runStart = 0; runStart < n;) {
        uint32 runEnd = runStart + 1;
        while (runEnd < n && g.mPositionIndices[perm[runEnd]] == g.mPositionIndices[perm[runStart]]) ++runEnd;
        // Few corners usually share a position, and an insertion sort handles such short runs
        // without the temporary buffer a stable sort may allocate. Both branches keep equal
        // corners in order.
        if (runEnd - runStart > 32) {
          std::stable_sort(perm.begin() + runStart, perm.begin() + runEnd, before);
        } else {
          for (uint32 i = runStart + 1; i < runEnd; ++i) {
            const uint32 c = perm[i];
            uint32 j = i;
            // Stops at an equal entry instead of passing it, which is what keeps this sort stable.
            for (; j > runStart && before(c, perm[j - 1]); --j) perm[j] = perm[j - 1];
            perm[j] = c;
          }
        }
        runStart = runEnd;
      }
    }

    // Maps old corners to new vertices. The initial 0 is already right for perm[0], which is why
    // the loop below can begin at 1.
    vertexOf.assign(n, 0);
    std::vector<uint32> positions, normalList, classList;
    uint32 rep = perm[0];
    auto startVertex = [&](uint32 corner) {
      rep = corner;
      positions.push_back(g.mPositionIndices[corner]);
      if (normals) normalList.push_back(g.mNormalIndices[corner]);
      if (classes) classList.push_back(g.mClassIndices[corner]);
    };
    startVertex(perm[0]);
    for (uint32 i = 1; i < n; ++i) {
      const uint32 c = perm[i];
      // Since equal corners are neighbours, comparing with the first corner of the current vertex
      // is enough. Corners at positions 7, 9, 7 with otherwise equal attributes are visited as 7,
      // 7, 9 and map to vertices 0, 1, 0.
      const bool same = g.mPositionIndices[c] == g.mPositionIndices[rep] &&
                        (!normals || g.mNormalIndices[c] == g.mNormalIndices[rep]) &&
                        (!classes || g.mClassIndices[c] == g.mClassIndices[rep]);
      if (!same) startVertex(c);
      vertexOf[c] = uint32(positions.size() - 1);
    }
    // Redirects the triangles from corners to vertices; an index outside the group becomes vertex
    // 0. The number of triangles does not change.
    for (uint32& t : g.mTriangleIndices) t = t < n ? vertexOf[t] : 0;
    g.mPositionIndices.swap(positions);
    if (normals) g.mNormalIndices.swap(normalList);
    if (classes) g.mClassIndices.swap(classList);
    g.mnVertexCount = uint32(g.mPositionIndices.size());
  }
}

void cIndexedMeshBuilder::MarkDeformedGroups() {
  // Adds the skinned and morphed marks to groups that touch a deformed position or normal. Build
  // uses them to give bone and morph elements only to the linkages that need them. Existing marks
  // are not cleared here.
  cIndexedMeshData& d = mData;
  std::vector<uint32> influenced(d.mPositionArray.size(), 0), morphed(d.mPositionArray.size(), 0),
      normalMorphed(d.mNormalArray.size(), 0);
  for (const cBoneInfluenceList& l : d.mBoneInfluencesArray)
    for (size_t i = 0; i < l.mIndices.size() && i < l.mWeights.size(); ++i)
      if (l.mWeights[i] > kInfluenceThreshold && l.mIndices[i] < influenced.size()) ++influenced[l.mIndices[i]];
  for (const cMorphTargetRecord& t : d.mMorphTargetArray) {
    for (size_t i = 0; i < t.mPositionIndices.size() && i < t.mPositionDeltas.size(); ++i)
      if (t.mPositionDeltas[i].SquaredLength() > kDeltaThreshold && t.mPositionIndices[i] < morphed.size())
        ++morphed[t.mPositionIndices[i]];
    for (size_t i = 0; i < t.mNormalIndices.size() && i < t.mNormalDeltas.size(); ++i)
      if (t.mNormalDeltas[i].SquaredLength() > kDeltaThreshold && t.mNormalIndices[i] < normalMorphed.size())
        ++normalMorphed[t.mNormalIndices[i]];
  }
  for (cIndexedMeshGroup& g : d.mGroupArray) {
    if (g.mnVertexCount && !g.mPositionIndices.empty()) {
      for (uint32 p : g.mPositionIndices) {
        // The influence and morph counts both have one entry per position, so this one check
        // covers the two lookups below.
        if (p >= influenced.size()) continue;
        if (influenced[p]) g.mnFlags |= kMeshSkinned;
        if (morphed[p]) g.mnFlags |= kMeshMorphedPositions;
        // With both marks set the remaining positions cannot change the result.
        if ((g.mnFlags & (kMeshSkinned | kMeshMorphedPositions)) == (kMeshSkinned | kMeshMorphedPositions)) break;
      }
    }
    for (uint32 nrm : g.mNormalIndices)
      if (nrm < normalMorphed.size() && normalMorphed[nrm]) {
        g.mnFlags |= kMeshMorphedNormals;
        break;
      }
  }
}

void cIndexedMeshBuilder::MergeGroupsByFlags() {
  // Leaves one group per combination of flags by concatenating groups that agree. This joins, for
  // example, a group kept by an append with the one the new feed opened for the same attributes.
  cIndexedMeshData& d = mData;
  const size_t count = d.mGroupArray.size();
  if (count < 2) return;
  std::vector<uint32> order(count);
  for (uint32 i = 0; i < count; ++i) order[i] = i;
  // Brings groups with equal flags next to each other, so comparing with the last merged group is
  // enough; stability keeps their triangles in feeding order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32 a, uint32 b) { return d.mGroupArray[a].mnFlags < d.mGroupArray[b].mnFlags; });
  std::vector<cIndexedMeshGroup> merged;
  // Where each old group went and how far its triangle list was moved; the ranges are corrected
  // from these two tables afterwards.
  std::vector<uint32> newNumber(count), triangleOffset(count);
  for (uint32 old : order) {
    cIndexedMeshGroup& g = d.mGroupArray[old];
    if (merged.empty() || merged.back().mnFlags != g.mnFlags) {
      newNumber[old] = uint32(merged.size());
      triangleOffset[old] = 0;
      merged.push_back(std::move(g));
      continue;
    }
    cIndexedMeshGroup& into = merged.back();
    newNumber[old] = uint32(merged.size() - 1);
    triangleOffset[old] = uint32(into.mTriangleIndices.size());
    into.mPositionIndices.insert(into.mPositionIndices.end(), g.mPositionIndices.begin(), g.mPositionIndices.end());
    into.mNormalIndices.insert(into.mNormalIndices.end(), g.mNormalIndices.begin(), g.mNormalIndices.end());
    into.mClassIndices.insert(into.mClassIndices.end(), g.mClassIndices.begin(), g.mClassIndices.end());
    // The vertex numbers shift by the vertices already in the target group, so its count may only
    // be raised after this loop.
    for (uint32 t : g.mTriangleIndices) into.mTriangleIndices.push_back(t + into.mnVertexCount);
    into.mnVertexCount += g.mnVertexCount;
  }
  // Say a group with 3 triangle indices is appended to one that has 6: its range 0 to 3 becomes 6
  // to 9 in the merged group.
  for (cIndexedMeshRange& r : d.mRangeArray) {
    if (r.mnGroupIndex < 0 || size_t(r.mnGroupIndex) >= count) continue;
    const uint32 old = uint32(r.mnGroupIndex);
    r.mnGroupIndex = sint32(newNumber[old]);
    r.mnFirstIndex += sint32(triangleOffset[old]);
    if (r.mnEndIndex >= 0) r.mnEndIndex += sint32(triangleOffset[old]);
  }
  d.mGroupArray.swap(merged);
}

void cIndexedMeshBuilder::GatherRangesByName() {
  // Reorders each group's triangles so that one name is one unbroken range. Ranges A 0 to 6, B 6
  // to 9 and A 9 to 12, with A the lower name index, become A 0 to 9 and B 9 to 12.
  cIndexedMeshData& d = mData;
  // The ranges of each group, ordered by name index (a range opened with no
  // name first) and, within a name, as they were made.
  std::vector<std::vector<uint32>> byGroup(d.mGroupArray.size());
  for (uint32 r = 0; r < d.mRangeArray.size(); ++r) {
    const sint32 g = d.mRangeArray[r].mnGroupIndex;
    if (g >= 0 && size_t(g) < byGroup.size()) byGroup[g].push_back(r);
  }
  std::vector<cIndexedMeshRange> ranges;
  for (uint32 g = 0; g < d.mGroupArray.size(); ++g) {
    std::vector<uint32>& list = byGroup[g];
    std::stable_sort(list.begin(), list.end(), [&](uint32 a, uint32 b) {
      return d.mRangeArray[a].mnNameIndex < d.mRangeArray[b].mnNameIndex;
    });
    const std::vector<uint32>& tris = d.mGroupArray[g].mTriangleIndices;
    std::vector<uint32> gathered;
    gathered.reserve(tris.size());
    for (size_t i = 0; i < list.size();) {
      const sint32 name = d.mRangeArray[list[i]].mnNameIndex;
      const uint32 start = uint32(gathered.size());
      for (; i < list.size() && d.mRangeArray[list[i]].mnNameIndex == name; ++i) {
        const cIndexedMeshRange& r = d.mRangeArray[list[i]];
        // An open end means the end of the list, and both ends are clamped so that the copy stays
        // inside it.
        const size_t end = r.mnEndIndex < 0 ? tris.size() : std::min<size_t>(size_t(r.mnEndIndex), tris.size());
        const size_t first = std::min<size_t>(size_t(std::max(r.mnFirstIndex, 0)), end);
        gathered.insert(gathered.end(), tris.begin() + first, tris.begin() + end);
      }
      // A name that contributed no triangles, such as one used only for two-corner polygons,
      // leaves no range.
      if (gathered.size() > start) ranges.push_back({name, sint32(g), sint32(start), sint32(gathered.size())});
    }
    // Triangles that no range covers are not carried over.
    d.mGroupArray[g].mTriangleIndices.swap(gathered);
  }
  d.mRangeArray.swap(ranges);
}

// ---------------------------------------------------------------- Build

bool cIndexedMeshBuilder::Build(cGeometryDataContainer* container) {
  // Copies the mesh into the container as elements, then linkages, groups and transforms. The size
  // checks come first, so a mesh that does not fit leaves the container untouched.
  if (!container) return false;
  const cIndexedMeshData& d = mData;
  // The container keeps 16-bit indices: a mesh whose arrays or welded
  // vertices go past them would lose geometry to truncation.
  constexpr uint64 kLimit = 65536;
  // A size of exactly 65536 still fits, because its last index is 65535.
  bool fits = d.mPositionArray.size() <= kLimit && d.mNormalArray.size() <= kLimit;
  for (const auto& a : d.mTexCoordArrays) fits = fits && a.size() <= kLimit;
  for (const auto& a : d.mColorArrays) fits = fits && a.size() <= kLimit;
  for (const cIndexedMeshGroup& g : d.mGroupArray)
    fits = fits && g.mnVertexCount <= kLimit && AllBelow(g.mPositionIndices, kLimit) &&
           AllBelow(g.mNormalIndices, kLimit) && AllBelow(g.mClassIndices, kLimit) &&
           AllBelow(g.mTriangleIndices, kLimit);
  for (const cBoneInfluenceList& l : d.mBoneInfluencesArray) fits = fits && AllBelow(l.mIndices, kLimit);
  for (const cMorphTargetRecord& t : d.mMorphTargetArray)
    fits = fits && AllBelow(t.mPositionIndices, kLimit) && AllBelow(t.mNormalIndices, kLimit);
  if (!fits) {
    JQ_LOG("geometry", 1, "IndexedMeshBuilder: the mesh needs indices past 16 bits; nothing built");
    return false;
  }

  // Turns an empty array into a null pointer, so empty sets are passed as no data with a count of
  // 0.
  auto data = [](const auto& v) { return v.empty() ? nullptr : static_cast<const void*>(v.data()); };
  auto bytes = [](const auto& v) { return uint32(v.size() * sizeof(v[0])); };
  const uint32 positions = uint32(d.mPositionArray.size()), normals = uint32(d.mNormalArray.size());
  // The linkage loop refers to elements by literal number, so the order of these calls is part of
  // the format: position 0, normal 1, texture coordinates 2 to 5, colours 6 and 7. They are added
  // even when empty, so that the numbers behind them do not move.
  uint32 e = container->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  container->SetElementData(e, positions, data(d.mPositionArray), bytes(d.mPositionArray), nullptr, 0);
  e = container->AddElement(kUsageNormal, 0, kGeomFloat3, kGeomClassSurface);
  container->SetElementData(e, normals, data(d.mNormalArray), bytes(d.mNormalArray), nullptr, 0);
  for (uint32 s = 0; s < 4; ++s) {
    const auto& a = d.mTexCoordArrays[s];
    e = container->AddElement(kUsageTexCoord, s, kGeomFloat2, kGeomClassMaterial);
    container->SetElementData(e, uint32(a.size()), data(a), bytes(a), nullptr, 0);
  }
  for (uint32 c = 0; c < 2; ++c) {
    const auto& a = d.mColorArrays[c];
    e = container->AddElement(kUsageColor, c, kGeomUint32, kGeomClassMaterial);
    container->SetElementData(e, uint32(a.size()), data(a), bytes(a), nullptr, 0);
  }
  const uint32 bones = uint32(d.mBoneInfluencesArray.size());
  for (uint32 b = 0; b < bones; ++b) {
    const cBoneInfluenceList& l = d.mBoneInfluencesArray[b];
    const std::vector<uint16> idx = Low16(l.mIndices);
    e = container->AddElement(kUsageBoneWeight, b, kGeomFloat1, kGeomClassPosition);
    // The count passed is that of all positions, while the index list names the ones that have a
    // weight; the same form is used for the morph deltas below.
    container->SetElementData(e, positions, data(l.mWeights), bytes(l.mWeights), idx.data(), uint32(idx.size()));
  }
  const uint32 targets = uint32(d.mMorphTargetArray.size());
  for (uint32 t = 0; t < targets; ++t) {
    const cMorphTargetRecord& m = d.mMorphTargetArray[t];
    std::vector<uint16> idx = Low16(m.mPositionIndices);
    e = container->AddElement(kUsageMorphPositionDelta, t, kGeomFloat3, kGeomClassPosition);
    container->SetElementData(e, positions, data(m.mPositionDeltas), bytes(m.mPositionDeltas), idx.data(),
                              uint32(idx.size()));
    idx = Low16(m.mNormalIndices);
    e = container->AddElement(kUsageMorphNormalDelta, t, kGeomFloat3, kGeomClassSurface);
    container->SetElementData(e, normals, data(m.mNormalDeltas), bytes(m.mNormalDeltas), idx.data(),
                              uint32(idx.size()));
    // Added once per target, so the name pairs follow the order of the morph targets.
    container->AddStringPair(m.mGroupName.c_str(), m.mChannelName.c_str());
  }

  // Each mesh group becomes one linkage, and the ranges below name their linkage by the mesh
  // group's number.
  for (uint32 i = 0; i < d.mGroupArray.size(); ++i) {
    const cIndexedMeshGroup& g = d.mGroupArray[i];
    const uint32 l = container->AddLinkage();
    container->SetLinkageVertexCount(l, g.mnVertexCount);
    container->AddLinkageElement(l, 0);
    if (g.mnFlags & kMeshHasNormals) container->AddLinkageElement(l, 1);
    for (uint32 s = 0; s < 4; ++s)
      if (g.mnFlags & (kMeshHasTexCoords0 << s)) container->AddLinkageElement(l, 2 + s);
    for (uint32 c = 0; c < 2; ++c)
      if (g.mnFlags & (kMeshHasColors0 << c)) container->AddLinkageElement(l, 6 + c);
    if (g.mnFlags & kMeshSkinned)
      for (uint32 b = 0; b < bones; ++b) container->AddLinkageElement(l, 8 + b);
    // Each target has a position element and a normal element in turn. With 2 bones, target 0 has
    // elements 10 and 11 and target 1 has 12 and 13.
    if (g.mnFlags & kMeshMorphedPositions)
      for (uint32 t = 0; t < targets; ++t) container->AddLinkageElement(l, 8 + bones + 2 * t);
    if (g.mnFlags & kMeshMorphedNormals)
      for (uint32 t = 0; t < targets; ++t) container->AddLinkageElement(l, 9 + bones + 2 * t);
    // Three index lists are enough for all elements: weights and position deltas share the
    // position class, normal deltas the surface class, and texture coordinates and colours the
    // material class.
    const std::vector<uint32>* lists[3] = {&g.mPositionIndices, &g.mNormalIndices, &g.mClassIndices};
    for (uint32 cls = 0; cls < 3; ++cls)
      if (!lists[cls]->empty()) {
        const std::vector<uint16> idx = Low16(*lists[cls]);
        container->SetLinkageClassIndices(l, cls, idx.data(), uint32(idx.size()));
      }
  }

  // Reserves once for the groups already there plus one per range, which is the most the loop
  // below can add.
  container->ReserveGroups(container->GetGroupCount() + uint32(d.mRangeArray.size()));
  for (const cIndexedMeshRange& r : d.mRangeArray) {
    if (r.mnGroupIndex < 0 || size_t(r.mnGroupIndex) >= d.mGroupArray.size()) continue;
    // A range opened before any name was made current gets the empty name.
    const bool named = r.mnNameIndex >= 0 && size_t(r.mnNameIndex) < d.mNameArray.size();
    const uint32 g = container->AddGroup(kGeomTriangleList, named ? d.mNameArray[r.mnNameIndex].c_str() : "",
                                         uint32(r.mnGroupIndex), -1);
    const std::vector<uint32>& tris = d.mGroupArray[r.mnGroupIndex].mTriangleIndices;
    const size_t end = r.mnEndIndex < 0 ? tris.size() : std::min<size_t>(size_t(r.mnEndIndex), tris.size());
    const size_t first = std::min<size_t>(size_t(std::max(r.mnFirstIndex, 0)), end);
    std::vector<uint16> idx(end - first);
    for (size_t i = first; i < end; ++i) idx[i - first] = uint16(tris[i]);
    container->SetGroupVertexIndices(g, idx.data(), uint32(idx.size()));
  }
  for (const cRigidTransform& t : d.mBoneTransformArray) container->AddTransform(t);
  return true;
}

// ---------------------------------------------------------------- stream

namespace {

void WriteU32List(cISGResourceWriter& out, const std::vector<uint32>& list, bool counted = true) {
  if (counted) out.WriteUint32(uint32(list.size()));
  for (uint32 v : list) out.WriteUint32(v);
}

void WriteVectors(cISGResourceWriter& out, const std::vector<cVector3>& list) {
  for (const cVector3& v : list) out.WriteFloat(v.x), out.WriteFloat(v.y), out.WriteFloat(v.z);
}

// A count read from the record, with at least `perItem` bytes behind each.
bool ReadCount(cISGResourceReader& in, uint32& count, uint64 perItem) {
  // Checks a count against the bytes left before anything is allocated for it. The product is 64
  // bits wide, so a huge count cannot wrap to a small one: 1,000,000 vectors of 12 bytes are
  // refused when only 500 bytes remain.
  if (!in.ReadUint32(count)) return false;
  if (uint64(count) * perItem <= in.BytesLeft()) return true;
  in.Fail();
  return false;
}

bool ReadU32s(cISGResourceReader& in, uint32 count, std::vector<uint32>& out) {
  // Checks again for itself, because the position indices of a group are read with the group's
  // vertex count, which has not passed through ReadCount.
  if (uint64(count) * 4 > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  out.resize(count);
  for (uint32& v : out)
    if (!in.ReadUint32(v)) return false;
  return true;
}

bool ReadU32List(cISGResourceReader& in, std::vector<uint32>& out) {
  uint32 n = 0;
  return ReadCount(in, n, 4) && ReadU32s(in, n, out);
}

bool ReadVectors(cISGResourceReader& in, uint32 count, std::vector<cVector3>& out) {
  if (uint64(count) * 12 > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  out.resize(count);
  for (cVector3& v : out)
    if (!in.ReadFloat(v.x) || !in.ReadFloat(v.y) || !in.ReadFloat(v.z)) return false;
  return true;
}

// Every index of a stored mesh lies inside what it indexes.
bool IndicesInside(const cIndexedMeshData& d) {
  // Checks the sizes as well as the values: normal and class lists must be empty or have one entry
  // per vertex, since they are read in parallel with the positions.
  const uint64 positions = d.mPositionArray.size(), normals = d.mNormalArray.size();
  for (const cBoneInfluenceList& l : d.mBoneInfluencesArray)
    if (!AllBelow(l.mIndices, positions)) return false;
  for (const cMorphTargetRecord& t : d.mMorphTargetArray)
    if (!AllBelow(t.mPositionIndices, positions) || !AllBelow(t.mNormalIndices, normals)) return false;
  for (const cIndexedMeshGroup& g : d.mGroupArray) {
    const uint32 n = g.mnVertexCount;
    if (!AllBelow(g.mPositionIndices, positions) || !AllBelow(g.mNormalIndices, normals) ||
        !AllBelow(g.mTriangleIndices, n))
      return false;
    if ((!g.mNormalIndices.empty() && g.mNormalIndices.size() != n) ||
        (!g.mClassIndices.empty() && g.mClassIndices.size() != n))
      return false;
    // The class index addresses every set the group has.
    for (uint32 s = 0; s < 4; ++s)
      if ((g.mnFlags & (kMeshHasTexCoords0 << s)) && !AllBelow(g.mClassIndices, d.mTexCoordArrays[s].size()))
        return false;
    for (uint32 c = 0; c < 2; ++c)
      if ((g.mnFlags & (kMeshHasColors0 << c)) && !AllBelow(g.mClassIndices, d.mColorArrays[c].size())) return false;
  }
  for (const cIndexedMeshRange& r : d.mRangeArray) {
    if (r.mnGroupIndex < 0 || size_t(r.mnGroupIndex) >= d.mGroupArray.size()) return false;
    // A name index past the names is kept: Begin(false) empties the names
    // but keeps the current name, and Build names such a range "".
    const size_t tris = d.mGroupArray[r.mnGroupIndex].mTriangleIndices.size();
    if (r.mnFirstIndex < 0 || size_t(r.mnFirstIndex) > tris) return false;
    // An end of -1 is accepted as an open range; other ends may not lie before the start or past
    // the triangle list.
    if (r.mnEndIndex != -1 && (r.mnEndIndex < r.mnFirstIndex || size_t(r.mnEndIndex) > tris)) return false;
  }
  return true;
}

}  // namespace

bool cIndexedMeshBuilder::Write(cISGResourceWriter& out) {
  // Read takes the fields in exactly this order, so a change here needs the same change there and
  // a version by which Read can tell the streams apart.
  const cIndexedMeshData& d = mData;
  out.WriteClassDescriptor(ClassDescriptor());
  WriteBaseBlock(out);
  out.WriteUint32(uint32(d.mPositionArray.size()));
  WriteVectors(out, d.mPositionArray);
  out.WriteUint32(uint32(d.mNormalArray.size()));
  WriteVectors(out, d.mNormalArray);
  for (const auto& set : d.mTexCoordArrays) {
    out.WriteUint32(uint32(set.size()));
    for (const cGeomFloat2& uv : set) out.WriteFloat(uv.v[0]), out.WriteFloat(uv.v[1]);
  }
  for (const auto& set : d.mColorArrays) WriteU32List(out, set);
  out.WriteUint32(d.mnReserved);
  // One count serves for influences and transforms, which SetBoneCount keeps equal in number.
  out.WriteUint32(uint32(d.mBoneTransformArray.size()));
  if (!d.mBoneTransformArray.empty()) {
    for (const cBoneInfluenceList& l : d.mBoneInfluencesArray) {
      WriteU32List(out, l.mIndices);
      // The weights have no count of their own; Read takes as many as there were indices. The
      // morph deltas below depend on their index lists in the same way.
      for (float w : l.mWeights) out.WriteFloat(w);
    }
    for (const cRigidTransform& t : d.mBoneTransformArray) {
      out.WriteFloat(t.mqRotation.x), out.WriteFloat(t.mqRotation.y), out.WriteFloat(t.mqRotation.z),
          out.WriteFloat(t.mqRotation.w);
      out.WriteFloat(t.mvTranslation.x), out.WriteFloat(t.mvTranslation.y), out.WriteFloat(t.mvTranslation.z);
    }
  }
  out.WriteUint32(uint32(d.mMorphTargetArray.size()));
  for (const cMorphTargetRecord& t : d.mMorphTargetArray) {
    out.WriteString(t.mGroupName.data(), uint32(t.mGroupName.size()));
    out.WriteString(t.mChannelName.data(), uint32(t.mChannelName.size()));
    WriteU32List(out, t.mPositionIndices);
    WriteVectors(out, t.mPositionDeltas);
    WriteU32List(out, t.mNormalIndices);
    WriteVectors(out, t.mNormalDeltas);
  }
  out.WriteUint32(uint32(d.mGroupArray.size()));
  for (const cIndexedMeshGroup& g : d.mGroupArray) {
    out.WriteUint32(g.mnFlags);
    out.WriteUint32(g.mnVertexCount);
    // Exactly vertexCount position indices stand in the stream.
    for (uint32 i = 0; i < g.mnVertexCount; ++i) out.WriteUint32(i < g.mPositionIndices.size() ? g.mPositionIndices[i] : 0);
    WriteU32List(out, g.mNormalIndices);
    WriteU32List(out, g.mClassIndices);
    WriteU32List(out, g.mTriangleIndices);
  }
  out.WriteUint32(uint32(d.mRangeArray.size()));
  for (const cIndexedMeshRange& r : d.mRangeArray) {
    out.WriteSint32(r.mnNameIndex);
    out.WriteSint32(r.mnGroupIndex);
    out.WriteSint32(r.mnFirstIndex);
    out.WriteSint32(r.mnEndIndex);
  }
  out.WriteUint32(uint32(d.mNameArray.size()));
  for (const std::string& s : d.mNameArray) out.WriteString(s.data(), uint32(s.size()));
  return !out.Failed();
}

bool cIndexedMeshBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  if (!in.ReadClassDescriptor(header) || !ReadBaseBlock(in)) return false;
  const uint32 version = header.mnVersion;
  // The mesh is read into a local copy, so a stream that fails partway leaves the current mesh
  // data in place.
  cIndexedMeshData d;
  uint32 n = 0;
  if (!ReadCount(in, n, 12) || !ReadVectors(in, n, d.mPositionArray)) return false;
  if (!ReadCount(in, n, 12) || !ReadVectors(in, n, d.mNormalArray)) return false;
  for (auto& set : d.mTexCoordArrays) {
    if (!ReadCount(in, n, 8)) return false;
    set.resize(n);
    for (cGeomFloat2& uv : set)
      if (!in.ReadFloat(uv.v[0]) || !in.ReadFloat(uv.v[1])) return false;
  }
  for (auto& set : d.mColorArrays)
    if (!ReadU32List(in, set)) return false;
  if (!in.ReadUint32(d.mnReserved)) return false;
  uint32 bones = 0;
  // Each bone has at least its influence count and its transform.
  if (!ReadCount(in, bones, 4 + 28)) return false;
  d.mBoneTransformArray.resize(bones);
  d.mBoneInfluencesArray.resize(bones);
  for (cBoneInfluenceList& l : d.mBoneInfluencesArray) {
    // Eight bytes per influence: a 4-byte index and a 4-byte weight.
    if (!ReadCount(in, n, 8) || !ReadU32s(in, n, l.mIndices)) return false;
    l.mWeights.resize(n);
    for (float& w : l.mWeights)
      if (!in.ReadFloat(w)) return false;
  }
  for (cRigidTransform& t : d.mBoneTransformArray) {
    if (version >= 9) {
      if (!in.ReadFloat(t.mqRotation.x) || !in.ReadFloat(t.mqRotation.y) || !in.ReadFloat(t.mqRotation.z) ||
          !in.ReadFloat(t.mqRotation.w))
        return false;
    } else {
      // Older streams store a word nobody reads and a 3x3 rotation matrix.
      uint32 ignored = 0;
      cMatrix3 m;
      if (!in.ReadUint32(ignored)) return false;
      for (float& e : m.m)
        if (!in.ReadFloat(e)) return false;
      t.mqRotation = m.ToQuaternion();
    }
    if (!in.ReadFloat(t.mvTranslation.x) || !in.ReadFloat(t.mvTranslation.y) || !in.ReadFloat(t.mvTranslation.z))
      return false;
  }
  uint32 targets = 0;
  // A target takes at least 10 bytes: two list counts of 4 bytes each and at least one byte for
  // each of its two strings.
  if (!ReadCount(in, targets, 10)) return false;
  d.mMorphTargetArray.resize(targets);
  for (cMorphTargetRecord& t : d.mMorphTargetArray) {
    if (!in.ReadString(t.mGroupName) || !in.ReadString(t.mChannelName)) return false;
    // Sixteen bytes per entry: a 4-byte index and a delta of three floats.
    if (!ReadCount(in, n, 16) || !ReadU32s(in, n, t.mPositionIndices) || !ReadVectors(in, n, t.mPositionDeltas))
      return false;
    if (!ReadCount(in, n, 16) || !ReadU32s(in, n, t.mNormalIndices) || !ReadVectors(in, n, t.mNormalDeltas))
      return false;
  }
  uint32 groups = 0;
  // Twenty bytes is the size of an empty group: flags, vertex count and three list counts.
  if (!ReadCount(in, groups, 20)) return false;
  d.mGroupArray.resize(groups);
  for (cIndexedMeshGroup& g : d.mGroupArray) {
    if (!in.ReadUint32(g.mnFlags) || !in.ReadUint32(g.mnVertexCount)) return false;
    // Removes bits outside the known flags, which would otherwise keep groups apart when they are
    // merged by flags.
    g.mnFlags &= kMeshFlagMask;
    if (!ReadU32s(in, g.mnVertexCount, g.mPositionIndices) || !ReadU32List(in, g.mNormalIndices) ||
        !ReadU32List(in, g.mClassIndices) || !ReadU32List(in, g.mTriangleIndices))
      return false;
  }
  if (!ReadCount(in, n, 16)) return false;
  d.mRangeArray.resize(n);
  // The fields are signed but the reader is called for unsigned words; the bit pattern is kept, so
  // 0xFFFFFFFF comes back as -1 for no name or an open end.
  for (cIndexedMeshRange& r : d.mRangeArray)
    if (!in.ReadUint32(reinterpret_cast<uint32&>(r.mnNameIndex)) ||
        !in.ReadUint32(reinterpret_cast<uint32&>(r.mnGroupIndex)) ||
        !in.ReadUint32(reinterpret_cast<uint32&>(r.mnFirstIndex)) ||
        !in.ReadUint32(reinterpret_cast<uint32&>(r.mnEndIndex)))
      return false;
  if (!ReadCount(in, n, 1)) return false;
  d.mNameArray.resize(n);
  for (std::string& s : d.mNameArray)
    if (!in.ReadString(s)) return false;
  if (in.Failed()) return false;
  // Indices are trusted by End and Build: a stream whose indices point
  // outside their arrays is refused here.
  if (!IndicesInside(d)) {
    in.Fail();
    return false;
  }
  // From here on nothing can fail, so the old mesh is replaced as a whole.
  mData = std::move(d);
  // The lookup is not rebuilt from the stored names; entries of the mesh
  // held before would name indices of the old array, so it starts empty.
  mNameLookup.clear();
  // The group and range a polygon being fed would continue belong to the
  // mesh just replaced: the next polygon opens a range of its own.
  mnCurrentGroup = -1;
  mnLastRangeName = -1;
  // Streams before version 10 get their deformation marks worked out from the stored influences
  // and deltas. The pass works on mData, so it has to follow the move.
  if (version < 10) MarkDeformedGroups();
  return true;
}

bool cIndexedMeshBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // The reader's own state is asked as well, so an error it recorded without a failed call still
  // makes the result false.
  return Read(in) && !in.Failed();
}

bool cIndexedMeshBuilder::WriteObject(cIJQPersistWriter* writer) {
  // A null writer is reported as a failure; otherwise the result is that of Write, which covers
  // errors met at any point in the stream.
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
