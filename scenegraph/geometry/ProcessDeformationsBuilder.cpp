/*
 * Turns bone weights and morph deltas, held as one element per bone or per morph target, into a
 * fixed number of influences per vertex. Build works on a clone: bone channels become blend
 * indices and weights there, then the groups are cut into pieces with small bone palettes and
 * written back into the emptied container. Morph deltas are converted last, on the linkages that
 * step produced, and the raw channels are removed once nothing reads them any more. A vector of
 * per-linkage marks ties the bone conversion to the partitioning: only marked linkages are cut,
 * the others are copied across whole.
 */
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

// Partition compares with >=, so a palette stops at 59 bones: 57 used plus 2 new still fits, while
// 58 plus 2 starts another piece.
constexpr uint32 kPaletteLimit = 60;
// Vertex numbers are 16-bit: a linkage claiming more vertices than they can
// address (a damaged record) is left as it is instead of sizing per-vertex
// tables by its count.
constexpr uint32 kMaxLinkageVertices = 65536;
// Fills layer cells that no influence has reached. Readers stop at the vertex's count, so the
// value is not taken for a bone.
constexpr uint32 kNoBone = 0xFFFFFFFFu;

// Looks the setting up in the property service and gives the fallback when the service cannot be
// had. The service is queried on each call, so callers read a setting once before their loops.
float SettingFloat(const char* name, float fallback) {
  cIJQPropertyMapString* props = nullptr;
  if (!JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&props)) || !props)
    return fallback;
  // The holder starts out as the fallback, because the result of CopyValue is not looked at: if
  // the call leaves the holder alone, the fallback is what gets returned.
  AnyFloat32 value(fallback);
  props->CopyValue(name, value);
  // The lookup handed over a reference, which has to be given back on this path.
  props->Release();
  return value.Get();
}

// The unsigned counterpart of SettingFloat, with the same fallback rules.
uint32 SettingUint32(const char* name, uint32 fallback) {
  cIJQPropertyMapString* props = nullptr;
  if (!JQLookupService(kPropertyService, kIIDJQPropertyMapString, reinterpret_cast<void**>(&props)) || !props)
    return fallback;
  AnyUint32 value(fallback);
  props->CopyValue(name, value);
  props->Release();
  return value.Get();
}

// Whether the linkage lists an element of the usage and data type whose
// usage index is below `limit`.
bool ListsBelow(const cGeometryDataContainer& c, uint32 linkage, uint32 usage, uint32 dataType, uint32 limit) {
  for (uint16 e : c.GetLinkageInfo(linkage).mEltArrayIndices) {
    // An index past the element table is skipped, since GetElementInfo is then asked only for
    // elements that exist.
    if (e >= c.GetElementCount()) continue;
    const cGeomElement& el = c.GetElementInfo(e);
    if (el.mnUsage == usage && el.mnDataType == dataType && el.mnUsageIndex < limit) return true;
  }
  return false;
}

// Copies the bytes in memory order, so b[0] is the first byte in the buffer on either endianness.
// ByteOf undoes it the same way; change both together.
uint32 PackBytes(const uint8 b[4]) {
  uint32 v;
  std::memcpy(&v, b, 4);
  return v;
}

uint8 ByteOf(uint32 value, uint32 i) {
  uint8 b[4];
  std::memcpy(b, &value, 4);
  return b[i];
}

// ---------------------------------------------------------------- bones

// Converts the bone channels of every linkage of `clone` into "blendidx" and
// "weights" elements; marks the linkages that got them.
void ConvertBoneInfluences(cGeometryDataContainer& clone, std::vector<bool>& marked) {
  // A blend index is one byte and 255 means no bone: a channel of a bone
  // past the transforms (or one a byte cannot name) would put a bone into
  // the palettes that no transform answers, so it is not an influence.
  const uint32 bones = std::min<uint32>(clone.GetTransformCount(), 255);
  std::vector<uint32> collected;
  for (uint32 e = 0; e < clone.GetElementCount(); ++e) {
    // The usage index of such an element is the bone number, so the test against the bone count is
    // what filters out unusable bones.
    const cGeomElement& el = clone.GetElementInfo(e);
    if (el.mnUsage == kUsageBoneWeight && el.mnDataType == kGeomFloat1 && el.mnClass == kGeomClassPosition &&
        el.mnUsageIndex < bones)
      collected.push_back(e);
  }
  // Sized before the early return, so the caller gets one false entry per linkage even when there
  // are no bone channels.
  marked.assign(clone.GetLinkageCount(), false);
  if (collected.empty()) return;
  const float threshold = SettingFloat("geomBoneInfluenceThreshold", 0.01f);
  // Capped at 4 whatever the setting says, because the blend indices of a vertex are four bytes
  // and the loop below writes one byte per kept influence.
  const uint32 maximum = std::min<uint32>(SettingUint32("geomMaxBoneInfluencesPerVertex", 4), 4);
  const float kSmallSum = std::bit_cast<float>(uint32(0x2F03126F));
  std::vector<uint16> at;
  std::vector<float> values;
  const uint32 linkages = clone.GetLinkageCount();
  for (uint32 l = 0; l < linkages; ++l) {
    if (!ListsBelow(clone, l, kUsageBoneWeight, kGeomFloat1, bones)) continue;
    const uint32 n = clone.GetLinkageInfo(l).mnVertexCount;
    if (n > kMaxLinkageVertices) continue;
    // Influences are gathered in layers: layer i holds the i-th influence found for each vertex,
    // and count[v] says how many layers are valid for v. A vertex hit by bones 2, 5 and 9 uses
    // layers 0, 1 and 2.
    std::vector<uint32> count(n, 0);
    std::vector<std::vector<uint32>> layerBones;
    std::vector<std::vector<float>> layerWeights;
    std::set<uint32> read;
    for (uint32 element : collected) {
      // The bone is the element's own usage index, and the linkage's element
      // of that bone is looked up by it. Other linkages may have elements of
      // their own for the same bone: the linkage's one is read once.
      const uint32 bone = clone.GetElementInfo(element).mnUsageIndex;
      if (!read.insert(bone).second) continue;
      const sint32 slot = FindGeometryElementIndex(&clone, l, kUsageBoneWeight, bone, kGeomFloat1);
      if (slot < 0) continue;
      GatherElementFloats(&clone, l, uint32(slot), at, values);
      for (size_t k = 0; k < at.size(); ++k) {
        const uint32 v = at[k];
        if (v >= n) continue;  // an entry past the linkage's vertices
        // Takes the next free layer of this vertex. A new layer is added for all vertices at once,
        // so one vertex with many bones sets the depth for the linkage.
        const uint32 layer = count[v]++;
        if (layer >= layerBones.size()) {
          layerBones.emplace_back(n, kNoBone);
          layerWeights.emplace_back(n, 0.0f);
        }
        layerBones[layer][v] = bone;
        layerWeights[layer][v] = values[k];
      }
    }
    // No layer means no entry named a vertex of this linkage. It stays unmarked, and going on
    // would index an empty layer list.
    if (layerBones.empty()) continue;
    // Vertices without an influence are bound fully to the bone of the first collected channel,
    // which may belong to another linkage. From here on every vertex has a count of at least 1.
    const uint32 fallbackBone = clone.GetElementInfo(collected[0]).mnUsageIndex;
    for (uint32 v = 0; v < n; ++v)
      if (count[v] == 0) {
        layerBones[0][v] = fallbackBone;
        layerWeights[0][v] = 1.0f;
        count[v] = 1;
      }
    const uint32 most = *std::max_element(count.begin(), count.end());
    // The weight width is shared by the linkage and comes from the counts before any are dropped:
    // counts of 1, 2 and 1 give two weights per vertex. It is at least 1, so the data type
    // computed from it below cannot wrap.
    const uint32 stored = std::min<uint32>(most, 3);
    std::vector<uint32> blend(n);
    std::vector<float> weights(size_t(n) * stored, 0.0f);
    std::vector<std::pair<uint32, float>> pairs;
    for (uint32 v = 0; v < n; ++v) {
      pairs.clear();
      for (uint32 i = 0; i < count[v]; ++i) pairs.emplace_back(layerBones[i][v], layerWeights[i][v]);
      // Heaviest first, so the loop below can drop both surplus and too-light influences from the
      // back. The stable sort keeps equal weights in channel order, which makes the result
      // repeatable.
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      while (!pairs.empty() && (pairs.size() > maximum || pairs.back().second < threshold)) pairs.pop_back();
      float sum = 0;
      for (const auto& p : pairs) sum += p.second;
      // A sum at or near zero cannot be scaled to 1, so such a vertex keeps nothing: its four
      // bytes stay 255 and its weights 0.
      const uint32 kept = sum != 0.0f && std::fabs(sum) > kSmallSum ? uint32(pairs.size()) : 0;
      uint8 bytes[4] = {255, 255, 255, 255};
      for (uint32 i = 0; i < kept; ++i) {
        bytes[i] = uint8(pairs[i].first);
        // Rescales what was kept to a total of 1. With a threshold of 0.01, weights 0.6, 0.3 and
        // 0.005 lose the last one, and 0.6 and 0.3 divided by 0.9 become about 0.667 and 0.333.
        if (i < stored) weights[size_t(v) * stored + i] = pairs[i].second * (1.0f / sum);
      }
      blend[v] = PackBytes(bytes);
    }
    // Taken before the two AddElement calls, which rely on new elements being appended: blend
    // indices land at s and weights at s + 1.
    const uint32 s = clone.GetElementCount();
    clone.AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
    clone.SetElementData(s, n, blend.data(), n * 4, nullptr, 0);
    // The type is computed as stored - 1, which relies on the one-, two- and three-float types
    // being numbered 0, 1 and 2.
    clone.AddElement(kUsageWeights, 0, stored - 1, kGeomClassVertex);
    clone.SetElementData(s + 1, n, weights.data(), uint32(weights.size() * 4), nullptr, 0);
    clone.AddLinkageElement(l, s);
    clone.AddLinkageElement(l, s + 1);
    marked[l] = true;
  }
}

// ---------------------------------------------------------------- morphs

void ConvertMorphDeltas(cGeometryDataContainer& c) {
  const uint32 targetCount = c.GetStringPairCount();
  if (targetCount == 0) return;
  // A target number is one byte of "targetidx": a delta of a target past
  // what a byte names would be stored as another target and move the vertex
  // under that target's weight, so it is not a layer.
  const uint32 targets = std::min<uint32>(targetCount, 256);
  const float threshold = SettingFloat("geomMorphTargetDeltaThreshold", 0.001f);
  const uint32 maximum = std::min<uint32>(SettingUint32("geomMaxMorphTargetDeltasPerVertex", 4), 4);
  std::vector<uint16> at, normalAt;
  std::vector<cVector3> deltas, normalDeltas;
  const uint32 linkages = c.GetLinkageCount();
  for (uint32 l = 0; l < linkages; ++l) {
    // A linkage that already lists target indices has been converted, so running the step again
    // does not add a second set.
    if (ListsBelow(c, l, kUsageTargetIndices, kGeomUint32, targetCount)) continue;
    // Normal deltas are optional. Without them the normal vectors of the layers stay empty, which
    // is why each later access to them is guarded by this flag.
    const bool normals = ListsBelow(c, l, kUsageMorphNormalDelta, kGeomFloat3, targets);
    if (!normals && !ListsBelow(c, l, kUsageMorphPositionDelta, kGeomFloat3, targets)) continue;
    const uint32 n = c.GetLinkageInfo(l).mnVertexCount;
    if (n > kMaxLinkageVertices) continue;
    std::vector<uint32> count(n, 0);
    // Slot i of every vertex: the target it came from and its deltas. Position and normal of one
    // target share a layer, so they are later sorted and dropped together.
    struct Layer {
      std::vector<uint32> target;
      std::vector<cVector3> position, normal;
    };
    std::vector<Layer> layers;
    for (uint32 t = 0; t < targets; ++t) {
      at.clear(), deltas.clear(), normalAt.clear(), normalDeltas.clear();
      const sint32 ps = FindGeometryElementIndex(&c, l, kUsageMorphPositionDelta, t, kGeomFloat3);
      if (ps >= 0) GatherElementVectors(&c, l, uint32(ps), at, deltas);
      const sint32 ns = FindGeometryElementIndex(&c, l, kUsageMorphNormalDelta, t, kGeomFloat3);
      if (ns >= 0) GatherElementVectors(&c, l, uint32(ns), normalAt, normalDeltas);
      // A vertex may have a position delta, a normal delta or both for this target. The set makes
      // it claim just one layer per target; counting the two lists separately would split them.
      std::set<uint32> touched;
      for (uint16 v : at)
        if (v < n) touched.insert(v);
      for (uint16 v : normalAt)
        if (v < n) touched.insert(v);
      for (uint32 v : touched) {
        const uint32 layer = count[v]++;
        if (layer >= layers.size()) {
          Layer& fresh = layers.emplace_back();
          fresh.target.assign(n, 0);
          fresh.position.assign(n, cVector3());
          if (normals) fresh.normal.assign(n, cVector3());
        }
        layers[layer].target[v] = t;
      }
      for (size_t k = 0; k < at.size(); ++k)
        if (at[k] < n) layers[count[at[k]] - 1].position[at[k]] = deltas[k];
      if (normals)
        for (size_t k = 0; k < normalAt.size(); ++k)
          if (normalAt[k] < n) layers[count[normalAt[k]] - 1].normal[normalAt[k]] = normalDeltas[k];
    }
    struct Record {
      uint32 target;
      float size;
      cVector3 position, normal;
    };
    std::vector<Record> records;
    uint32 deepest = 0;
    for (uint32 v = 0; v < n; ++v) {
      records.clear();
      for (uint32 i = 0; i < count[v]; ++i) {
        const Layer& layer = layers[i];
        Record r{layer.target[v], layer.position[v].Length(), layer.position[v], {}};
        if (normals) {
          r.normal = layer.normal[v];
          // The normal counts for a thousandth of its length. At a threshold of 0.001, a position
          // delta of 0.0005 with a normal delta of length 1 scores 0.0015 and stays, while the
          // position alone would be dropped.
          r.size += 0.001f * r.normal.Length();
        }
        records.push_back(r);
      }
      // Largest first, so the small ones can be popped from the back and the cut to the maximum
      // keeps the most visible deltas.
      std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.size > b.size; });
      while (!records.empty() && records.back().size < threshold) records.pop_back();
      if (records.size() > maximum) records.resize(maximum);
      const uint32 kept = uint32(records.size());
      // Writes the survivors back into the first layers and clears the rest. An unused slot holds
      // target 0 with zero deltas, so it adds no movement whatever weight target 0 has.
      for (uint32 i = 0; i < count[v]; ++i) {
        Layer& layer = layers[i];
        layer.target[v] = i < kept ? records[i].target : 0;
        layer.position[v] = i < kept ? records[i].position : cVector3();
        if (normals) layer.normal[v] = i < kept ? records[i].normal : cVector3();
      }
      count[v] = kept;
      deepest = std::max(deepest, kept);
    }
    // Every delta was below the threshold, so the linkage gets no morph elements at all.
    if (deepest == 0) continue;
    for (uint32 j = 0; j < deepest; ++j) {
      const uint32 s = c.AddElement(kUsagePosDelta, j, kGeomFloat3, kGeomClassVertex);
      c.AddLinkageElement(l, s);
      c.SetElementData(s, n, layers[j].position.data(), n * 12, nullptr, 0);
    }
    if (normals)
      for (uint32 j = 0; j < deepest; ++j) {
        const uint32 s = c.AddElement(kUsageNormDelta, j, kGeomFloat3, kGeomClassVertex);
        c.AddLinkageElement(l, s);
        c.SetElementData(s, n, layers[j].normal.data(), n * 12, nullptr, 0);
      }
    std::vector<uint32> targetIndices(n);
    for (uint32 v = 0; v < n; ++v) {
      uint8 bytes[4] = {0, 0, 0, 0};
      // deepest is at most 4 because the maximum was capped there, so j stays inside the four
      // bytes. Byte j names the target of delta element j.
      for (uint32 j = 0; j < deepest; ++j) bytes[j] = uint8(layers[j].target[v]);
      targetIndices[v] = PackBytes(bytes);
    }
    const uint32 s = c.AddElement(kUsageTargetIndices, 0, kGeomUint32, kGeomClassVertex);
    c.AddLinkageElement(l, s);
    c.SetElementData(s, n, targetIndices.data(), n * 4, nullptr, 0);
  }
}

// ---------------------------------------------------------------- partitioning

struct Primitive {
  // Vertex numbers in the source linkage; a line uses only the first two.
  uint16 v[3];
  std::vector<uint16> bones;  // ascending
  bool assigned = false;
};

// One output linkage and group in the making. Palette slots and local vertex numbers are both
// given out in order of first use, and vertices is the inverse of local.
struct Piece {
  std::map<uint16, uint32> palette;  // bone -> slot
  std::unordered_map<uint32, uint32> local;  // source vertex -> local number
  std::vector<uint32> vertices;      // source vertices in local order
  std::vector<uint16> indices;       // local numbers, per primitive
};

// Adds a primitive to a piece, along with the bones and vertices it brings that the piece lacks.
// Corners 7, 3, 9 followed by 3, 9, 4 give vertices 7, 3, 9, 4 and indices 0, 1, 2, 1, 2, 3.
void Assign(Primitive& p, uint32 corners, Piece& piece) {
  for (uint16 b : p.bones)
    if (!piece.palette.count(b)) piece.palette.emplace(b, uint32(piece.palette.size()));
  for (uint32 k = 0; k < corners; ++k) {
    auto it = piece.local.find(p.v[k]);
    if (it == piece.local.end()) {
      it = piece.local.emplace(p.v[k], uint32(piece.vertices.size())).first;
      piece.vertices.push_back(p.v[k]);
    }
    piece.indices.push_back(uint16(it->second));
  }
  p.assigned = true;
}

// The number of palette slots the primitive would add; 0 means that all its bones are already
// there.
uint32 Cost(const Primitive& p, const Piece& piece) {
  uint32 cost = 0;
  for (uint16 b : p.bones) cost += piece.palette.count(b) ? 0 : 1;
  return cost;
}

// Greedy split: a piece grows by the primitive that needs the fewest new bones until the palette
// would reach the limit. Each round assigns one costly primitive or ends, so the loop terminates.
// Ties go to the lower index, and output order can differ from input order.
std::vector<Piece> Partition(std::vector<Primitive>& prims, uint32 corners) {
  std::vector<Piece> pieces;
  if (prims.empty()) return pieces;
  pieces.emplace_back();
  Assign(prims[0], corners, pieces.back());
  for (;;) {
    Piece* current = &pieces.back();
    // Primitives that add no bone join the current piece first; their
    // joining changes no other primitive's cost.
    size_t best = prims.size();
    uint32 bestCost = 0;
    for (size_t i = 0; i < prims.size(); ++i) {
      if (prims[i].assigned) continue;
      const uint32 cost = Cost(prims[i], *current);
      if (cost == 0) {
        Assign(prims[i], corners, *current);
        continue;
      }
      if (best == prims.size() || cost < bestCost) {
        if (bestCost == 1 && best != prims.size()) continue;
        best = i;
        bestCost = cost;
      }
    }
    if (best == prims.size()) break;
    // The cheapest candidate does not fit, so no other one does either. It opens the next piece,
    // and later primitives are measured against that piece only.
    if (current->palette.size() + bestCost >= kPaletteLimit) {
      pieces.emplace_back();
      current = &pieces.back();
    }
    Assign(prims[best], corners, *current);
  }
  return pieces;
}

}  // namespace

// Rebuilds the linkages and groups of target from source, cutting groups of marked linkages by
// bone palette. The target must still hold its original elements, since savedElements indexes into
// them; the blend elements added to the source are read here but not carried over.
void SGPartitionBonePalettes(const cGeometryDataContainer& source,
                             const std::vector<std::vector<uint16>>& savedElements, const std::vector<bool>& marked,
                             cGeometryDataContainer& target) {
  const float threshold = SettingFloat("geomBoneInfluenceThreshold", 0.01f);
  if (source.GetLinkageCount() == 0 || source.GetTransformCount() == 0) return;
  const uint32 linkages = source.GetLinkageCount();
  // Target linkage made for each unmarked source linkage, or -1. Groups that shared a linkage go
  // on sharing it, instead of each getting a copy.
  std::vector<sint32> copied(linkages, -1);
  for (uint32 g = 0; g < source.GetGroupCount(); ++g) {
    const cGeomGroup& group = source.GetGroupInfo(g);
    const uint32 l = group.mnLinkage;
    if (l >= linkages) continue;
    if (l >= marked.size() || !marked[l]) {
      if (copied[l] < 0) {
        copied[l] = sint32(target.GetLinkageCount());
        target.AddLinkage();
        source.CopyLinkageTo(l, target, uint32(copied[l]));
      }
      source.AppendGroupTo(g, target, uint32(copied[l]));
      continue;
    }
    const cGeomLinkage& link = source.GetLinkageInfo(l);
    const uint32 n = link.mnVertexCount;
    const sint32 blendSlot = FindGeometryElementIndex(&source, l, kUsageBlendIndices, 0, kGeomUint32);
    // w is the number of weights per vertex, found by trying the one-, two- and then three-float
    // types.
    uint32 w = 2;
    sint32 weightSlot = FindGeometryElementIndex(&source, l, kUsageWeights, 0, kGeomFloat1);
    if (weightSlot >= 0) {
      w = 1;
    } else if ((weightSlot = FindGeometryElementIndex(&source, l, kUsageWeights, 0, kGeomFloat2)) < 0) {
      w = 3;
      weightSlot = FindGeometryElementIndex(&source, l, kUsageWeights, 0, kGeomFloat3);
    }
    cGeomElementDescriptor blendEl, weightEl;
    GetGeometryElement(blendEl, &source, l, blendSlot < 0 ? ~0u : uint32(blendSlot));
    GetGeometryElement(weightEl, &source, l, weightSlot < 0 ? ~0u : uint32(weightSlot));
    const cGeomRange<uint32> blend =
        blendEl.mnIndex >= 0 ? source.GetElementUint32Range(uint32(blendEl.mnIndex)) : cGeomRange<uint32>{};
    const cGeomRange<float> weights =
        weightEl.mnIndex >= 0 ? source.GetElementFloat1Range(uint32(weightEl.mnIndex)) : cGeomRange<float>{};

    // Influences per source vertex: bone -> weight, the first weight kept.
    // A blend byte of 255 names no bone (a vertex that kept no influence has
    // only those), and a bone past the transforms is none either: neither
    // takes a palette slot.
    std::vector<std::map<uint16, float>> influences(n);
    const uint32 transforms = source.GetTransformCount();
    for (uint32 v = 0; v < n; ++v) {
      const uint32 value = blend[v];
      // The last of the w bones takes what the earlier weights leave over, not its stored weight.
      // With w = 2, bones 5 and 9 and a stored 0.7, bone 5 gets 0.7 and bone 9 gets 0.3. An
      // earlier weight under the threshold is not subtracted, so its share moves to the last bone.
      float rest = 1.0f;
      for (uint32 i = 0; i < w; ++i) {
        const uint16 bone = ByteOf(value, i);
        if (bone == 255 || bone >= transforms) continue;
        if (i + 1 < w) {
          const float weight = weights[v * w + i];
          if (weight >= threshold) {
            rest -= weight;
            influences[v].emplace(bone, weight);
          }
        } else if (rest >= threshold) {
          influences[v].emplace(bone, rest);
        }
      }
    }

    // Primitives: triangles, or pairs for a line list (kept a line list).
    const bool lines = group.mnPrimitiveType == kGeomLineList;
    const uint32 corners = lines ? 2 : 3;
    std::vector<Primitive> prims;
    const std::vector<uint16>& idx = group.mVertexIndices;
    // Leftover indices that do not fill a primitive are dropped: 8 indices of a triangle list give
    // two triangles.
    for (size_t i = 0; i + corners <= idx.size(); i += corners) {
      Primitive p{};
      // The set removes bones shared between corners, so Cost does not count one twice, and yields
      // them in ascending order.
      std::set<uint16> bones;
      for (uint32 k = 0; k < corners; ++k) {
        p.v[k] = idx[i + k];
        if (p.v[k] < n)
          for (const auto& [bone, weight] : influences[p.v[k]]) bones.insert(bone);
      }
      p.bones.assign(bones.begin(), bones.end());
      prims.push_back(std::move(p));
    }

    for (Piece& piece : Partition(prims, corners)) {
      const uint32 count = uint32(piece.vertices.size());
      const uint32 e = target.AddLinkage();
      target.SetLinkageVertexCount(e, count);
      bool identity = true;
      // True when local and source numbers agree, as for vertices 0, 1, 2 in that order. Elements
      // read by vertex number can then be shared; for 4, 5, 6 they must be copied.
      for (uint32 v = 0; v < count; ++v) identity = identity && piece.vertices[v] == v;
      bool classUsed[3] = {false, false, false};
      const std::vector<uint16> none;
      const std::vector<uint16>& elements = l < savedElements.size() ? savedElements[l] : none;
      for (uint16 element : elements) {
        if (element >= target.GetElementCount()) continue;
        const cGeomElement& el = target.GetElementInfo(element);
        // Classes 0 to 2 are read through the class index arrays set further down, so the piece
        // can list the original element unchanged.
        if (el.mnClass <= 2) {
          classUsed[el.mnClass] = true;
          target.AddLinkageElement(e, element);
          continue;
        }
        if (identity) {
          target.AddLinkageElement(e, element);
          continue;
        }
        // A per-vertex element is read by vertex number: the piece gets its
        // own copy holding the entries of its source vertices in local order.
        const uint32 size = GeomDataTypeSize(el.mnDataType);
        const cGeomElement copyOf = el;  // AddElement may move the array
        const uint32 own = target.AddElement(copyOf.mnUsage, copyOf.mnUsageIndex, copyOf.mnDataType, kGeomClassVertex);
        if (copyOf.mElemIndices.empty()) {
          std::vector<uint8> bytes(size_t(count) * size, 0);
          for (uint32 v = 0; v < count; ++v) {
            const size_t from = size_t(piece.vertices[v]) * size;
            // Source entries past the end of the data are left as zeros, so the copy still has one
            // entry per local vertex.
            if (from + size <= copyOf.mData.size()) std::memcpy(&bytes[size_t(v) * size], &copyOf.mData[from], size);
          }
          target.SetElementData(own, count, bytes.data(), uint32(bytes.size()), nullptr, 0);
        } else {
          std::vector<uint8> bytes;
          std::vector<uint16> listed;
          for (size_t k = 0; k < copyOf.mElemIndices.size(); ++k) {
            // A sparse element keeps only entries whose vertex is in this piece, renumbered to
            // local. Data and index are added together, so they stay paired.
            auto it = piece.local.find(copyOf.mElemIndices[k]);
            if (it == piece.local.end() || (k + 1) * size > copyOf.mData.size()) continue;
            listed.push_back(uint16(it->second));
            bytes.insert(bytes.end(), copyOf.mData.begin() + k * size, copyOf.mData.begin() + (k + 1) * size);
          }
          target.SetElementData(own, count, bytes.data(), uint32(bytes.size()), listed.data(), uint32(listed.size()));
        }
        target.AddLinkageElement(e, own);
      }
      // Class indices of the piece's vertices. A class the source reads by
      // vertex number (no array) gets an array too when the piece's vertices
      // are not the source's first ones, so that each keeps its own entries.
      for (uint32 cls = 0; cls < 3; ++cls) {
        if (!source.HasLinkageClassIndices(l, cls) && (!classUsed[cls] || identity)) continue;
        const cGeomRange<uint16> range = source.GetLinkageClassIndexRange(l, cls);
        std::vector<uint16> array(count);
        for (uint32 v = 0; v < count; ++v)
          array[v] = range.mbCounting ? uint16(piece.vertices[v]) : range[piece.vertices[v]];
        target.SetLinkageClassIndices(e, cls, array.data(), count);
      }
      // Slot to bone, the inverse of the piece's map. Every bone in the map came from a vertex of
      // this piece, so the vertex loop fills each slot.
      std::vector<uint16> palette(piece.palette.size(), 0);
      std::vector<uint32> blendOut(count);
      std::vector<float> weightOut(size_t(count) * w, 0.0f);
      std::vector<std::pair<uint16, float>> sorted;
      for (uint32 v = 0; v < count; ++v) {
        const uint32 s = piece.vertices[v];
        uint8 bytes[4] = {255, 255, 255, 255};
        sorted.clear();
        if (s < n) sorted.assign(influences[s].begin(), influences[s].end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (uint32 i = 0; i < sorted.size() && i < 4; ++i) {
          const uint32 slot = piece.palette.at(sorted[i].first);
          palette[slot] = sorted[i].first;
          // The byte now holds a palette slot and no longer a transform number, so it has meaning
          // only together with the palette of the group added below.
          bytes[i] = uint8(slot);
          if (i < w) weightOut[size_t(v) * w + i] = sorted[i].second;
        }
        blendOut[v] = PackBytes(bytes);
      }
      const uint32 s = target.GetElementCount();
      target.AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
      target.SetElementData(s, count, blendOut.data(), count * 4, nullptr, 0);
      target.AddElement(kUsageWeights, 0, w - 1, kGeomClassVertex);
      target.SetElementData(s + 1, count, weightOut.data(), uint32(weightOut.size() * 4), nullptr, 0);
      target.AddLinkageElement(e, s);
      target.AddLinkageElement(e, s + 1);
      // Each piece becomes a group of its own with the name and flags of the source group, so one
      // source group may turn into several with the same name.
      const uint32 h = target.AddGroup(lines ? kGeomLineList : kGeomTriangleList, group.msName.c_str(), e, group.mnFlags);
      target.SetGroupVertexIndicesAndBones(h, piece.indices.data(), uint32(piece.indices.size()), palette.data(),
                                           uint32(palette.size()));
    }
  }
}

// ---------------------------------------------------------------- builder

bool cProcessDeformationsBuilder::QueryInterface(uint32 iid, void** out) {
  // The reference added here belongs to the caller. Other ids are left to the base class.
  if (out && iid == kIIDProcessDeformationsBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

bool cProcessDeformationsBuilder::Build(cGeometryDataContainer* container) {
  if (!container) return false;
  if (container->GetTransformCount() > 0) {
    cJQRefPtr<cGeometryDataContainer> clone;
    clone.Attach(container->Clone());
    // The element lists are saved before ClearLinkages drops them. The elements themselves stay in
    // the container, so the saved indices remain valid for the rebuilt linkages.
    std::vector<std::vector<uint16>> saved(container->GetLinkageCount());
    for (uint32 l = 0; l < saved.size(); ++l) saved[l] = container->GetLinkageInfo(l).mEltArrayIndices;
    container->ClearLinkages();
    container->ClearGroups();
    std::vector<bool> marked;
    ConvertBoneInfluences(*clone, marked);
    SGPartitionBonePalettes(*clone, saved, marked, *container);
  }
  // Runs after the partitioning, so the deltas are laid out for the final vertex numbers of each
  // piece, and also when there are no transforms.
  ConvertMorphDeltas(*container);
  // The raw channels go last because both conversions read them. Removing them earlier would also
  // invalidate the saved element indices.
  container->RemoveElements(kUsageBoneWeight, kGeomFloat1, kGeomClassPosition);
  container->RemoveElements(kUsageMorphPositionDelta, kGeomFloat3, kGeomClassPosition);
  container->RemoveElements(kUsageMorphNormalDelta, kGeomFloat3, kGeomClassSurface);
  return true;
}

// Stores the class descriptor followed by the base block and nothing of its own. Read takes them
// in the same order, so the two must change together.
bool cProcessDeformationsBuilder::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteBaseBlock(out) && !out.Failed();
}

bool cProcessDeformationsBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  return in.ReadClassDescriptor(header) && ReadBaseBlock(in) && !in.Failed();
}

bool cProcessDeformationsBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  // Wraps the reader so that Read serves both entry points; the wrapper lives only for this call.
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cProcessDeformationsBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
