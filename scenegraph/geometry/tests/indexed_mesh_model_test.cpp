// The indexed mesh builder against a reference model of its own: seeded
// meshes are fed through the mesh-input interface to the builder and to the
// model alike, and what End leaves, what Build hands an empty container and
// the stored form (compared with a byte writer of its own) must agree. Then
// damaged streams of every length and seeded corrupt words must fail
// cleanly, and meshes at the 16-bit index limits build or are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace indexed_mesh_model {
namespace {

using tList = std::vector<uint32>;
// Marks a set that a corner does not use. As the largest uint32 it sorts after real indices, which
// decides where such combinations stand in Unify.
constexpr uint32 kNo = 0xFFFFFFFFu;
// Weights and deltas must exceed these limits to count, so the exact bit patterns matter;
// kDeltaLimit is compared with a squared length.
const float kWeightLimit = std::bit_cast<float>(uint32(0x38D1B717));
const float kDeltaLimit = std::bit_cast<float>(uint32(0x322BCC76));

// ------------------------------------------------------------------ model

// The mesh as the builder is meant to hold it, kept in the builder's own
// record types so that the two can be compared field by field. Transforms
// are limited to a uniform scale and a translation, with values chosen so
// that every conversion is exact in floats.
struct Model {
  // The expected mesh. Between Begin and End the groups being fed hold raw corners with one list
  // per attribute; after End they hold welded vertices, with one class index for all texture and
  // colour sets.
  cIndexedMeshData d;
  // Lower-cased name to index in the name array, which keeps the spelling given first.
  std::map<std::string, uint32> lookup;
  // curName outlives Begin, while lastRangeName and curGroup describe the range being filled.
  // curGroup is -1 when no range is open, and the last range must not be closed then.
  sint32 curName = -1, lastRangeName = -1, curGroup = -1;
  // Sizes of the arrays when the batch began. Corner indices are given relative to the batch, and
  // adding the bases makes them indices into the whole mesh. searchStart marks the same point
  // among the groups: those before it belong to earlier batches.
  uint32 searchStart = 0, posBase = 0, nrmBase = 0, texBase[4] = {}, colBase[2] = {};
  float scale = 1.0f;
  cVector3 shift;
  // Indices of the polygon being fed, not yet shifted by the bases; EndPolygon empties them
  // whether it takes or refuses the polygon.
  tList cp, cn, ct[4], cc[2];

  // Numbers the four texture sets 0 to 3 and the two colour sets 4 and 5, so that set s has the
  // flag bit 2 << s, from 0x02 up to 0x40.
  tList& Set(cIndexedMeshGroup& g, uint32 s) { return s < 4 ? g.mTexCoordIndices[s] : g.mColorIndices[s - 4]; }
  cVector3 Place(const cVector3& p) const { return cVector3(p.x * scale + shift.x, p.y * scale + shift.y, p.z * scale + shift.z); }

  void Begin(bool append) {
    if (append) {
      for (cIndexedMeshGroup& g : d.mGroupArray) {
        // Takes off the deformation bits 0x80 to 0x200. Mark just adds bits, so a stale one would
        // otherwise stay.
        g.mnFlags &= 0x7F;
        // Undoes Unify. After an End, entry k of each filled set belongs to class k, so the class
        // list is the right index list for each set the group uses, and the next Unify can start
        // from it as from fed corners.
        for (uint32 s = 0; s < 6; ++s)
          if (g.mnFlags & (2u << s)) Set(g, s) = g.mClassIndices;
        g.mClassIndices.clear();
      }
    } else {
      // A new mesh drops arrays, groups and names together with the lookup, whose indices would
      // otherwise point into the old name array. curName is left as it was.
      d = cIndexedMeshData{};
      lookup.clear();
    }
    searchStart = uint32(d.mGroupArray.size());
    posBase = uint32(d.mPositionArray.size());
    nrmBase = uint32(d.mNormalArray.size());
    for (uint32 s = 0; s < 4; ++s) texBase[s] = uint32(d.mTexCoordArrays[s].size());
    for (uint32 c = 0; c < 2; ++c) colBase[c] = uint32(d.mColorArrays[c].size());
    d.mnReserved = 0;
    lastRangeName = -1;
    curGroup = -1;
  }

  static uint32 Pack(const float* c) {
    uint32 out = 0;
    for (int i = 0; i < 4; ++i) {
      // A part is scaled by 256 and clamped before it is rounded, so lround never sees a huge
      // value. 0.1 gives 25.6 and so 26; 0.999 gives about 255.7 and is held at 255. The first
      // part ends in the highest byte.
      const float v = c[i] * 256.0f;
      const uint32 byte = v <= 0.0f ? 0u : v >= 255.0f ? 255u : uint32(std::lround(v));
      out = out << 8 | byte;
    }
    return out;
  }

  void SetGroupName(const std::string& name) {
    std::string key = name;
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    auto it = lookup.find(key);
    if (it == lookup.end()) {
      it = lookup.emplace(key, uint32(d.mNameArray.size())).first;
      d.mNameArray.push_back(name);
    }
    curName = sint32(it->second);
  }

  void EndPolygon() {
    const uint32 n = uint32(cp.size());
    // The order sets the flag bits: bit 0 for normals, 1 to 4 for the texture sets, 5 and 6 for
    // the colour sets. bases and targets have to keep the same order.
    tList* lists[7] = {&cn, &ct[0], &ct[1], &ct[2], &ct[3], &cc[0], &cc[1]};
    const uint32 bases[7] = {nrmBase, texBase[0], texBase[1], texBase[2], texBase[3], colBase[0], colBase[1]};
    auto clear = [&] {
      cp.clear();
      for (tList* l : lists) l->clear();
    };
    uint32 flags = 0;
    for (uint32 i = 0; i < 7; ++i) {
      // More than one index but not one per corner: the polygon is refused.
      if (lists[i]->size() > 1 && lists[i]->size() < n) return clear();
      // The size test stands before groups and ranges are touched, so a refused polygon leaves
      // just empty corner lists. For four corners, a list of 0, 1, 4 or more indices passes and
      // one of 2 or 3 does not.
      if (!lists[i]->empty()) flags |= 1u << i;
    }
    uint32 gi = uint32(d.mGroupArray.size());
    // Takes the group this batch opened for the same flags. Groups of earlier batches are left out
    // even if their flags match; Merge joins them later.
    for (uint32 k = searchStart; k < d.mGroupArray.size(); ++k)
      if (d.mGroupArray[k].mnFlags == flags) {
        gi = k;
        break;
      }
    if (gi == d.mGroupArray.size()) d.mGroupArray.emplace_back().mnFlags = flags;
    // Bound after emplace_back, which may move the groups and would leave an earlier reference
    // dangling.
    cIndexedMeshGroup& g = d.mGroupArray[gi];
    const uint32 first = g.mnVertexCount;
    tList* targets[7] = {&g.mNormalIndices, &g.mTexCoordIndices[0], &g.mTexCoordIndices[1], &g.mTexCoordIndices[2],
                         &g.mTexCoordIndices[3], &g.mColorIndices[0], &g.mColorIndices[1]};
    // Each corner adds one entry to the position list and to each list the flags name, so one
    // corner number addresses all lists of a group. A single index is repeated; indices past the
    // corner count are not read.
    for (uint32 i = 0; i < n; ++i) {
      g.mPositionIndices.push_back(posBase + cp[i]);
      for (uint32 l = 0; l < 7; ++l)
        if (flags & (1u << l)) targets[l]->push_back(bases[l] + (*lists[l])[lists[l]->size() == 1 ? 0 : i]);
    }
    g.mnVertexCount = uint32(g.mPositionIndices.size());
    // A range is a run of triangles with one name in one group. When either changes, the open
    // range is closed at its group's present triangle count and a new one starts. This comes
    // before the new triangles are added, so they fall into the new range. Its end stays -1 until
    // it is closed.
    if (curGroup != sint32(gi) || curName != lastRangeName) {
      if (curGroup >= 0) d.mRangeArray.back().mnEndIndex = sint32(d.mGroupArray[curGroup].mTriangleIndices.size());
      d.mRangeArray.push_back({curName, sint32(gi), sint32(g.mTriangleIndices.size()), -1});
      lastRangeName = curName;
      curGroup = sint32(gi);
    }
    // Fan around the first corner. With first = 10 and five corners it gives 10 11 12, 10 12 13
    // and 10 13 14; with fewer than three corners the loop does not run and the corners stay
    // without a triangle.
    for (uint32 k = 2; k < n; ++k) {
      g.mTriangleIndices.push_back(first);
      g.mTriangleIndices.push_back(first + k - 1);
      g.mTriangleIndices.push_back(first + k);
    }
    clear();
  }

  void End() {
    // The last range has no successor to close it, so it is closed here. The steps that follow
    // depend on each other: Weld compares the class indices from Unify, Merge goes by the flags
    // Mark completes, and Gather needs the ranges Merge has moved.
    if (curGroup >= 0) d.mRangeArray.back().mnEndIndex = sint32(d.mGroupArray[curGroup].mTriangleIndices.size());
    curGroup = -1;
    Unify();
    Weld();
    Mark();
    Merge();
    Gather();
  }

  void Unify() {
    // One tuple per corner over all groups that use a texture or colour set, in group order. start
    // holds where a group's tuples begin, or the largest size_t for a group without sets.
    std::vector<std::array<uint32, 6>> tuples;
    std::vector<size_t> start(d.mGroupArray.size(), size_t(-1));
    for (size_t gi = 0; gi < d.mGroupArray.size(); ++gi) {
      cIndexedMeshGroup& g = d.mGroupArray[gi];
      if (!(g.mnFlags & 0x7E)) continue;
      start[gi] = tuples.size();
      tuples.resize(tuples.size() + g.mnVertexCount, {kNo, kNo, kNo, kNo, kNo, kNo});
      for (uint32 s = 0; s < 6; ++s) {
        tList& l = Set(g, s);
        for (size_t i = 0; i < l.size(); ++i) tuples[start[gi] + i][s] = l[i];
        l.clear();
      }
    }
    if (tuples.empty()) return;
    // Sorts the tuples and gives equal ones the same number. Texture indices 5, 2, 5 in set 0 with
    // no other set make the classes 2 and 5, so the corners get 1, 0, 1. The sort need not be
    // stable, as equal tuples share a number.
    std::vector<uint32> order(tuples.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32 a, uint32 b) { return tuples[a] < tuples[b]; });
    std::vector<uint32> number(tuples.size());
    std::vector<std::array<uint32, 6>> reps;
    for (uint32 o : order) {
      if (reps.empty() || reps.back() != tuples[o]) reps.push_back(tuples[o]);
      number[o] = uint32(reps.size() - 1);
    }
    for (uint32 s = 0; s < 4; ++s) {
      auto& a = d.mTexCoordArrays[s];
      // A filled set is rebuilt with one entry per class, even if no corner used the set, so that
      // one class index fits all filled sets. An empty set stays empty. at() throws on an index
      // past the old array instead of reading beyond it.
      if (a.empty()) continue;
      std::vector<cGeomFloat2> out;
      for (const auto& r : reps) out.push_back(r[s] == kNo ? cGeomFloat2{{0, 0}} : a.at(r[s]));
      a = out;
    }
    for (uint32 c = 0; c < 2; ++c) {
      auto& a = d.mColorArrays[c];
      if (a.empty()) continue;
      tList out;
      for (const auto& r : reps) out.push_back(r[4 + c] == kNo ? 0u : a.at(r[4 + c]));
      a = out;
    }
    for (size_t gi = 0; gi < d.mGroupArray.size(); ++gi)
      if (start[gi] != size_t(-1)) {
        cIndexedMeshGroup& g = d.mGroupArray[gi];
        g.mClassIndices.assign(number.begin() + start[gi], number.begin() + start[gi] + g.mnVertexCount);
      }
  }

  void Weld() {
    for (cIndexedMeshGroup& g : d.mGroupArray) {
      const uint32 n = g.mnVertexCount;
      if (n == 0) continue;
      std::vector<uint32> perm(n);
      std::iota(perm.begin(), perm.end(), 0u);
      // Sorting by the least important key first and keeping ties in place gives the order
      // position, normal, class, with equal corners in feeding order. An unstable sort here would
      // lose the order of the earlier passes.
      auto by = [&](const tList& key) {
        std::stable_sort(perm.begin(), perm.end(), [&](uint32 a, uint32 b) { return key[a] < key[b]; });
      };
      if (!g.mClassIndices.empty()) by(g.mClassIndices);
      if (!g.mNormalIndices.empty()) by(g.mNormalIndices);
      by(g.mPositionIndices);
      auto same = [&](uint32 a, uint32 b) {
        return g.mPositionIndices[a] == g.mPositionIndices[b] &&
               (g.mNormalIndices.empty() || g.mNormalIndices[a] == g.mNormalIndices[b]) &&
               (g.mClassIndices.empty() || g.mClassIndices[a] == g.mClassIndices[b]);
      };
      std::vector<uint32> vertexOf(n), reps;
      // Equal corners now stand next to each other, so comparing with the last representative is
      // enough. For positions 4, 0, 4 with nothing else, perm is 1, 0, 2; corner 1 becomes vertex
      // 0, and corners 0 and 2 become vertex 1.
      for (uint32 i = 0; i < n; ++i) {
        if (i == 0 || !same(perm[i], reps.back())) reps.push_back(perm[i]);
        vertexOf[perm[i]] = uint32(reps.size() - 1);
      }
      for (uint32& t : g.mTriangleIndices) t = vertexOf.at(t);
      // Keeps the representative's entry for each vertex. A list the group does not use stays
      // empty instead of being indexed.
      auto reduce = [&](tList& l) {
        if (l.empty()) return;
        tList out;
        for (uint32 r : reps) out.push_back(l[r]);
        l = out;
      };
      reduce(g.mPositionIndices);
      reduce(g.mNormalIndices);
      reduce(g.mClassIndices);
      g.mnVertexCount = uint32(reps.size());
    }
  }

  void Mark() {
    // Counts, per position or normal, the influences and deltas that are large enough. Each entry
    // is tested by itself: two weights below the limit leave a position untouched even if their
    // sum is above it.
    std::vector<uint32> infl(d.mPositionArray.size()), morph(d.mPositionArray.size()), nmorph(d.mNormalArray.size());
    for (const cBoneInfluenceList& l : d.mBoneInfluencesArray)
      for (size_t i = 0; i < l.mIndices.size(); ++i)
        if (l.mWeights[i] > kWeightLimit) ++infl.at(l.mIndices[i]);
    auto sq = [](const cVector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
    for (const cMorphTargetRecord& t : d.mMorphTargetArray) {
      for (size_t i = 0; i < t.mPositionIndices.size(); ++i)
        if (sq(t.mPositionDeltas[i]) > kDeltaLimit) ++morph.at(t.mPositionIndices[i]);
      for (size_t i = 0; i < t.mNormalIndices.size(); ++i)
        if (sq(t.mNormalDeltas[i]) > kDeltaLimit) ++nmorph.at(t.mNormalIndices[i]);
    }
    // One touched vertex marks its whole group. The position flags come through the position list
    // and the normal flag through the normal list, so a group without normals cannot get 0x200.
    for (cIndexedMeshGroup& g : d.mGroupArray) {
      if (g.mnVertexCount && !g.mPositionIndices.empty())
        for (uint32 p : g.mPositionIndices) {
          if (infl.at(p)) g.mnFlags |= 0x80;
          if (morph.at(p)) g.mnFlags |= 0x100;
        }
      for (uint32 nrm : g.mNormalIndices)
        if (nmorph.at(nrm)) g.mnFlags |= 0x200;
    }
  }

  void Merge() {
    const size_t count = d.mGroupArray.size();
    if (count < 2) return;
    std::vector<uint32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    // Lines up groups of equal flags, older ones first because the sort is stable. Groups opened
    // in one batch differ in their lower bits, so equal flags arise after an append.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32 a, uint32 b) { return d.mGroupArray[a].mnFlags < d.mGroupArray[b].mnFlags; });
    std::vector<cIndexedMeshGroup> out;
    // Per old group, its new number and how many triangle indices stood before its own in the
    // merged list. The ranges are moved with these afterwards.
    std::vector<uint32> renum(count), offset(count);
    for (uint32 o : order) {
      const cIndexedMeshGroup& g = d.mGroupArray[o];
      if (out.empty() || out.back().mnFlags != g.mnFlags) {
        renum[o] = uint32(out.size());
        offset[o] = 0;
        out.push_back(g);
        continue;
      }
      cIndexedMeshGroup& to = out.back();
      renum[o] = uint32(out.size() - 1);
      offset[o] = uint32(to.mTriangleIndices.size());
      auto cat = [](tList& a, const tList& b) { a.insert(a.end(), b.begin(), b.end()); };
      cat(to.mPositionIndices, g.mPositionIndices);
      cat(to.mNormalIndices, g.mNormalIndices);
      cat(to.mClassIndices, g.mClassIndices);
      // The added group's triangles count vertices from 0, so they are shifted by the vertices
      // already there; with 4 present, 0 1 2 becomes 4 5 6. The vertex count must therefore grow
      // after this loop. Equal vertices of the two groups stay separate, since welding is over.
      for (uint32 t : g.mTriangleIndices) to.mTriangleIndices.push_back(t + to.mnVertexCount);
      to.mnVertexCount += g.mnVertexCount;
    }
    for (cIndexedMeshRange& r : d.mRangeArray) {
      const uint32 o = uint32(r.mnGroupIndex);
      r.mnGroupIndex = sint32(renum[o]);
      r.mnFirstIndex += sint32(offset[o]);
      r.mnEndIndex += sint32(offset[o]);
    }
    d.mGroupArray = out;
  }

  // Name indices in ascending order: -1 (polygons fed before any name was
  // made current) before the names, and an index past the names (a name
  // made current before Begin emptied them) after, so that their triangles
  // are kept too.
  void Gather() {
    std::vector<cIndexedMeshRange> ranges;
    std::vector<sint32> used;
    for (const cIndexedMeshRange& r : d.mRangeArray) used.push_back(r.mnNameIndex);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (uint32 g = 0; g < d.mGroupArray.size(); ++g) {
      const tList& tris = d.mGroupArray[g].mTriangleIndices;
      tList list;
      // The ranges of one name are copied one after another, so one range per name and group is
      // left. Ranges without triangles, as from two-corner polygons, vanish. Since the ranges of a
      // group cover its whole list, no triangle is lost.
      for (sint32 j : used) {
        const uint32 begin = uint32(list.size());
        for (const cIndexedMeshRange& r : d.mRangeArray)
          if (r.mnGroupIndex == sint32(g) && r.mnNameIndex == j)
            list.insert(list.end(), tris.begin() + r.mnFirstIndex, tris.begin() + r.mnEndIndex);
        if (list.size() > begin) ranges.push_back({j, sint32(g), sint32(begin), sint32(list.size())});
      }
      d.mGroupArray[g].mTriangleIndices = list;
    }
    d.mRangeArray = ranges;
  }
};

// ------------------------------------------------------------------ bytes

// The stored form written byte by byte: little-endian words, strings with a
// base-128 length.
struct Bytes {
  std::string s;
  void U32(uint32 v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i) & 0xFF));
  }
  void F32(float f) { U32(std::bit_cast<uint32>(f)); }
  void Str(const std::string& t) {
    uint32 n = uint32(t.size());
    // Seven bits per byte, lowest first, with the top bit set while more follow. A length of 200
    // becomes C8 01. The loop tests at its end, so an empty string still writes one zero byte.
    do {
      uint8 b = n & 0x7F;
      n >>= 7;
      if (n) b |= 0x80;
      s.push_back(char(b));
    } while (n);
    s += t;
  }
  void V3(const cVector3& v) { F32(v.x), F32(v.y), F32(v.z); }
  void List(const tList& l) {
    U32(uint32(l.size()));
    for (uint32 v : l) U32(v);
  }
};

std::string StoredForm(const cIndexedMeshData& d) {
  Bytes b;
  // Names, ids and versions are spelled out here instead of taken from the builder's descriptors,
  // so a change to those shows up as a difference.
  b.Str("cIndexedMeshBuilder"), b.U32(0x9BFFC10D), b.U32(10);
  b.Str("cGeometryBuilder"), b.U32(0), b.U32(3);
  b.U32(uint32(d.mPositionArray.size()));
  for (const cVector3& v : d.mPositionArray) b.V3(v);
  b.U32(uint32(d.mNormalArray.size()));
  for (const cVector3& v : d.mNormalArray) b.V3(v);
  for (const auto& set : d.mTexCoordArrays) {
    b.U32(uint32(set.size()));
    for (const cGeomFloat2& uv : set) b.F32(uv.v[0]), b.F32(uv.v[1]);
  }
  for (const auto& set : d.mColorArrays) b.List(set);
  b.U32(d.mnReserved);
  // One count serves both bone arrays, so they must be equally long. The weights have no count of
  // their own and rely on the index list before them.
  b.U32(uint32(d.mBoneTransformArray.size()));
  for (const cBoneInfluenceList& l : d.mBoneInfluencesArray) {
    b.List(l.mIndices);
    for (float w : l.mWeights) b.F32(w);
  }
  for (const cRigidTransform& t : d.mBoneTransformArray) {
    b.F32(t.mqRotation.x), b.F32(t.mqRotation.y), b.F32(t.mqRotation.z), b.F32(t.mqRotation.w);
    b.V3(t.mvTranslation);
  }
  b.U32(uint32(d.mMorphTargetArray.size()));
  for (const cMorphTargetRecord& t : d.mMorphTargetArray) {
    b.Str(t.mGroupName), b.Str(t.mChannelName);
    b.List(t.mPositionIndices);
    for (const cVector3& v : t.mPositionDeltas) b.V3(v);
    b.List(t.mNormalIndices);
    for (const cVector3& v : t.mNormalDeltas) b.V3(v);
  }
  b.U32(uint32(d.mGroupArray.size()));
  for (const cIndexedMeshGroup& g : d.mGroupArray) {
    // The vertex count is also the length of the position list. The lists of single sets are not
    // stored; after End they are empty and the class list stands for them.
    b.U32(g.mnFlags), b.U32(g.mnVertexCount);
    for (uint32 p : g.mPositionIndices) b.U32(p);
    b.List(g.mNormalIndices), b.List(g.mClassIndices), b.List(g.mTriangleIndices);
  }
  b.U32(uint32(d.mRangeArray.size()));
  // The casts keep the bits, so a name index of -1 is stored as FFFFFFFF.
  for (const cIndexedMeshRange& r : d.mRangeArray)
    b.U32(uint32(r.mnNameIndex)), b.U32(uint32(r.mnGroupIndex)), b.U32(uint32(r.mnFirstIndex)),
        b.U32(uint32(r.mnEndIndex));
  b.U32(uint32(d.mNameArray.size()));
  for (const std::string& n : d.mNameArray) b.Str(n);
  return b.s;
}

// ------------------------------------------------------------ comparisons

template <class T>
std::string Raw(const std::vector<T>& v) {
  // Gives the raw bytes, which makes the comparison stricter than one of floats: 0.0 and -0.0
  // differ here. It suits types without padding, whose bytes all carry a value.
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

std::vector<uint16> Low16(const tList& l) {
  std::vector<uint16> out;
  // Drops the upper bits without a check, so it fits meshes that Build has accepted, where the
  // indices lie within 16 bits.
  for (uint32 v : l) out.push_back(uint16(v));
  return out;
}

void ExpectSameMesh(const cIndexedMeshData& got, const cIndexedMeshData& want) {
  EXPECT_EQ(Raw(got.mPositionArray), Raw(want.mPositionArray)) << "positions";
  EXPECT_EQ(Raw(got.mNormalArray), Raw(want.mNormalArray)) << "normals";
  for (uint32 s = 0; s < 4; ++s) EXPECT_EQ(Raw(got.mTexCoordArrays[s]), Raw(want.mTexCoordArrays[s])) << "set " << s;
  for (uint32 c = 0; c < 2; ++c) EXPECT_EQ(got.mColorArrays[c], want.mColorArrays[c]) << "colours " << c;
  // The sizes are asserted before the loops that index both arrays. An ASSERT leaves this function
  // but not the calling test, which has to look for failures itself.
  ASSERT_EQ(got.mGroupArray.size(), want.mGroupArray.size()) << "groups";
  for (size_t i = 0; i < got.mGroupArray.size(); ++i) {
    const cIndexedMeshGroup &a = got.mGroupArray[i], &b = want.mGroupArray[i];
    EXPECT_EQ(a.mnFlags, b.mnFlags) << "group " << i;
    EXPECT_EQ(a.mnVertexCount, b.mnVertexCount) << "group " << i;
    EXPECT_EQ(a.mPositionIndices, b.mPositionIndices) << "group " << i;
    EXPECT_EQ(a.mNormalIndices, b.mNormalIndices) << "group " << i;
    EXPECT_EQ(a.mClassIndices, b.mClassIndices) << "group " << i;
    EXPECT_EQ(a.mTriangleIndices, b.mTriangleIndices) << "group " << i;
    for (uint32 s = 0; s < 4; ++s) EXPECT_EQ(a.mTexCoordIndices[s], b.mTexCoordIndices[s]) << "group " << i;
    for (uint32 c = 0; c < 2; ++c) EXPECT_EQ(a.mColorIndices[c], b.mColorIndices[c]) << "group " << i;
  }
  ASSERT_EQ(got.mRangeArray.size(), want.mRangeArray.size()) << "ranges";
  for (size_t i = 0; i < got.mRangeArray.size(); ++i) {
    const cIndexedMeshRange &a = got.mRangeArray[i], &b = want.mRangeArray[i];
    EXPECT_EQ((std::array<sint32, 4>{a.mnNameIndex, a.mnGroupIndex, a.mnFirstIndex, a.mnEndIndex}),
              (std::array<sint32, 4>{b.mnNameIndex, b.mnGroupIndex, b.mnFirstIndex, b.mnEndIndex}))
        << "range " << i;
  }
  EXPECT_EQ(got.mNameArray, want.mNameArray);
  EXPECT_EQ(Raw(got.mBoneTransformArray), Raw(want.mBoneTransformArray)) << "bone transforms";
  ASSERT_EQ(got.mBoneInfluencesArray.size(), want.mBoneInfluencesArray.size());
  for (size_t i = 0; i < got.mBoneInfluencesArray.size(); ++i) {
    EXPECT_EQ(got.mBoneInfluencesArray[i].mIndices, want.mBoneInfluencesArray[i].mIndices) << "bone " << i;
    EXPECT_EQ(got.mBoneInfluencesArray[i].mWeights, want.mBoneInfluencesArray[i].mWeights) << "bone " << i;
  }
  ASSERT_EQ(got.mMorphTargetArray.size(), want.mMorphTargetArray.size());
  for (size_t i = 0; i < got.mMorphTargetArray.size(); ++i) {
    const cMorphTargetRecord &a = got.mMorphTargetArray[i], &b = want.mMorphTargetArray[i];
    EXPECT_EQ(a.mGroupName, b.mGroupName);
    EXPECT_EQ(a.mChannelName, b.mChannelName);
    EXPECT_EQ(a.mPositionIndices, b.mPositionIndices) << "target " << i;
    EXPECT_EQ(Raw(a.mPositionDeltas), Raw(b.mPositionDeltas)) << "target " << i;
    EXPECT_EQ(a.mNormalIndices, b.mNormalIndices) << "target " << i;
    EXPECT_EQ(Raw(a.mNormalDeltas), Raw(b.mNormalDeltas)) << "target " << i;
  }
}

// Build into an empty container, element by element, linkage by linkage,
// group by group, as the finished model says.
void ExpectBuiltAsModel(const cGeometryDataContainer& c, const cIndexedMeshData& d) {
  const uint32 bones = uint32(d.mBoneTransformArray.size()), targets = uint32(d.mMorphTargetArray.size());
  const uint32 positions = uint32(d.mPositionArray.size()), normals = uint32(d.mNormalArray.size());
  // cls tells which index list of a linkage addresses the element: 0 the positions, 1 the normals,
  // 2 the texture and colour classes. elemIndices stays empty for plain attributes and names the
  // touched entries for sparse ones.
  struct Want {
    uint32 usage, usageIndex, dataType, cls, items;
    std::string data;
    std::vector<uint16> elemIndices;
  };
  std::vector<Want> want = {{0x5B830781, 0, 2, 0, positions, Raw(d.mPositionArray), {}},
                            {0x3B83078B, 0, 2, 1, normals, Raw(d.mNormalArray), {}}};
  for (uint32 s = 0; s < 4; ++s)
    want.push_back({0xBB8307AB, s, 1, 2, uint32(d.mTexCoordArrays[s].size()), Raw(d.mTexCoordArrays[s]), {}});
  for (uint32 k = 0; k < 2; ++k)
    want.push_back({0xDB830795, k, 4, 2, uint32(d.mColorArrays[k].size()), Raw(d.mColorArrays[k]), {}});
  // Bones follow the eight attribute elements, then come two elements per morph target. The item
  // count is that of all positions or normals, not of the stored weights or deltas.
  for (uint32 b = 0; b < bones; ++b) {
    const cBoneInfluenceList& l = d.mBoneInfluencesArray[b];
    want.push_back({0x5C4AFC5C, b, 0, 0, positions, Raw(l.mWeights), Low16(l.mIndices)});
  }
  for (uint32 t = 0; t < targets; ++t) {
    const cMorphTargetRecord& m = d.mMorphTargetArray[t];
    want.push_back({0x1C4AFC56, t, 2, 0, positions, Raw(m.mPositionDeltas), Low16(m.mPositionIndices)});
    want.push_back({0x7C4DEE82, t, 2, 1, normals, Raw(m.mNormalDeltas), Low16(m.mNormalIndices)});
  }
  ASSERT_EQ(c.GetElementCount(), want.size());
  for (uint32 e = 0; e < want.size(); ++e) {
    const cGeomElement& got = c.GetElementInfo(e);
    const Want& w = want[e];
    EXPECT_EQ((std::array<uint32, 6>{got.mnIndex, got.mnUsage, got.mnUsageIndex, got.mnDataType, got.mnClass,
                                     got.mnItemCount}),
              (std::array<uint32, 6>{e, w.usage, w.usageIndex, w.dataType, w.cls, w.items}))
        << "element " << e;
    EXPECT_EQ(Raw(got.mData), w.data) << "element " << e;
    EXPECT_EQ(got.mElemIndices, w.elemIndices) << "element " << e;
  }
  ASSERT_EQ(c.GetLinkageCount(), d.mGroupArray.size());
  for (uint32 i = 0; i < d.mGroupArray.size(); ++i) {
    const cIndexedMeshGroup& g = d.mGroupArray[i];
    std::vector<uint16> elts = {0};
    // Bit k of the flags stands for element 1 + k, up to 7 for the second colour set. The
    // deformation bits bring in all bones or all targets, not just those that reach the group.
    // With two bones and one target, the position deltas are element 8 + 2 = 10 and the normal
    // deltas 11.
    for (uint32 bit = 0; bit < 7; ++bit)
      if (g.mnFlags & (1u << bit)) elts.push_back(uint16(1 + bit));
    if (g.mnFlags & 0x80)
      for (uint32 b = 0; b < bones; ++b) elts.push_back(uint16(8 + b));
    if (g.mnFlags & 0x100)
      for (uint32 t = 0; t < targets; ++t) elts.push_back(uint16(8 + bones + 2 * t));
    if (g.mnFlags & 0x200)
      for (uint32 t = 0; t < targets; ++t) elts.push_back(uint16(9 + bones + 2 * t));
    const cGeomLinkage& l = c.GetLinkageInfo(i);
    EXPECT_EQ(l.mEltArrayIndices, elts) << "linkage " << i;
    EXPECT_EQ(l.mnEltCount, elts.size()) << "linkage " << i;
    EXPECT_EQ(l.mnVertexCount, g.mnVertexCount) << "linkage " << i;
    EXPECT_EQ(l.mClassIndices[0], Low16(g.mPositionIndices)) << "linkage " << i;
    EXPECT_EQ(l.mClassIndices[1], Low16(g.mNormalIndices)) << "linkage " << i;
    EXPECT_EQ(l.mClassIndices[2], Low16(g.mClassIndices)) << "linkage " << i;
  }
  ASSERT_EQ(c.GetGroupCount(), d.mRangeArray.size());
  for (uint32 r = 0; r < d.mRangeArray.size(); ++r) {
    const cIndexedMeshRange& range = d.mRangeArray[r];
    const cGeomGroup& got = c.GetGroupInfo(r);
    const tList& tris = d.mGroupArray[range.mnGroupIndex].mTriangleIndices;
    // A name index of -1 or one past the names builds under the empty string, so such triangles
    // still form a container group.
    const bool named = range.mnNameIndex >= 0 && size_t(range.mnNameIndex) < d.mNameArray.size();
    const std::string name = named ? d.mNameArray[range.mnNameIndex] : "";
    EXPECT_EQ(got.mnPrimitiveType, 2u) << "group " << r;
    EXPECT_EQ(got.msName, name) << "group " << r;
    EXPECT_EQ(got.mnLinkage, uint32(range.mnGroupIndex)) << "group " << r;
    EXPECT_EQ(got.mnFlags, -1) << "group " << r;
    EXPECT_EQ(got.mnBoneCount, 0u) << "group " << r;
    EXPECT_EQ(got.mVertexIndices,
              Low16(tList(tris.begin() + range.mnFirstIndex, tris.begin() + range.mnEndIndex)))
        << "group " << r;
    EXPECT_EQ(got.mnVertexIndexCount, got.mVertexIndices.size());
  }
  ASSERT_EQ(c.GetTransformCount(), bones);
  for (uint32 b = 0; b < bones; ++b) {
    const cRigidTransform t = c.GetTransform(b);
    EXPECT_EQ(std::memcmp(&t, &d.mBoneTransformArray[b], sizeof t), 0) << "transform " << b;
  }
  ASSERT_EQ(c.GetStringPairCount(), targets);
  for (uint32 t = 0; t < targets; ++t) {
    EXPECT_EQ(std::string(c.GetStringPairFirst(t)), d.mMorphTargetArray[t].mGroupName);
    EXPECT_EQ(std::string(c.GetStringPairSecond(t)), d.mMorphTargetArray[t].mChannelName);
  }
}

// ----------------------------------------------------------------- driver

// Issues the same seeded input to the builder (through its input
// interface) and to the model.
class Driver {
 public:
  // The builder and the model are held by reference and must outlive the driver. The generator
  // runs on across batches, so a later batch depends on what was drawn before it.
  Driver(cIIndexedMeshBuilder& real, Model& model, uint32 seed) : b(real), m(model), rng(seed) {}

  // A number from 0 to n - 1. For n = 0 it gives 0 without drawing, which is no valid index, so
  // callers that index an array must first make sure it has entries.
  uint32 Pick(uint32 n) { return n ? uint32(rng() % n) : 0; }
  bool Chance(uint32 percent) { return Pick(100) < percent; }

  void Begin(bool append) {
    b.Begin(append);
    m.Begin(append);
    // Both branches set a transform, so a batch does not depend on the one left by the batch
    // before.
    if (Chance(40)) {
      // A uniform scale and whole translation keep every conversion exact.
      const float scales[] = {1.0f, 2.0f, 0.5f, 4.0f};
      const float k = scales[Pick(4)];
      const cVector3 t(float(Pick(5)) - 2.0f, float(Pick(3)), 0.0f);
      b.SetTransform(cTransform(cTransform::kScale | cTransform::kTranslation, cMatrix3::Scale(k, k, k), t));
      m.scale = k;
      m.shift = t;
    } else {
      b.SetTransform(cTransform(0, cMatrix3::Identity(), cVector3()));
      m.scale = 1.0f;
      m.shift = cVector3();
    }
  }

  // The arrays of one batch; the builder's batch counts are checked
  // against the model.
  void Arrays() {
    // At least one position, so corner, bone and morph indices can be drawn in each batch. The
    // small grid of coordinates makes equal values under different indices likely, which welding
    // must keep apart.
    const uint32 np = 1 + Pick(30);
    std::vector<cVector3> pts;
    for (uint32 i = 0; i < np; ++i) pts.emplace_back(float(Pick(7)), float(Pick(5)) - 2.0f, float(Pick(3)));
    if (Chance(50)) {
      b.AddPositions(np, pts.data());
    } else {
      for (const cVector3& p : pts) b.AddPosition(p);
    }
    // The model places the points itself. The normals below are unit axes, which a uniform
    // positive scale leaves unchanged once they are normalised.
    for (const cVector3& p : pts) m.d.mPositionArray.push_back(m.Place(p));
    const cVector3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const uint32 nn = Pick(7);
    for (uint32 i = 0; i < nn; ++i) {
      const cVector3 a = axes[Pick(6)];
      b.AddNormal(a);
      m.d.mNormalArray.push_back(a);
    }
    for (uint32 s = 0; s < 4; ++s) {
      const uint32 nt = Chance(60) ? Pick(10) : 0;
      std::vector<float> uv;
      for (uint32 i = 0; i < 2 * nt; ++i) uv.push_back(float(Pick(9)) * 0.125f);
      if (nt && Chance(50)) {
        b.AddTexCoords(nt, uv.data(), s);
      } else {
        for (uint32 i = 0; i < nt; ++i) b.AddTexCoord(&uv[2 * i], s);
      }
      for (uint32 i = 0; i < nt; ++i) m.d.mTexCoordArrays[s].push_back({{uv[2 * i], uv[2 * i + 1]}});
    }
    const float parts[] = {-0.5f, 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f, 1.0f, 1.5f};
    for (uint32 c = 0; c < 2; ++c) {
      const uint32 nc = Chance(40) ? Pick(6) : 0;
      std::vector<float> rgba;
      for (uint32 i = 0; i < 4 * nc; ++i) rgba.push_back(parts[Pick(9)]);
      if (nc && Chance(50)) {
        b.AddColors(nc, rgba.data(), c);
      } else {
        for (uint32 i = 0; i < nc; ++i) b.AddColor(&rgba[4 * i], c);
      }
      for (uint32 i = 0; i < nc; ++i) m.d.mColorArrays[c].push_back(Model::Pack(&rgba[4 * i]));
    }
    // The builder counts from the start of the batch, so the model's sizes are reduced by their
    // bases before they are compared.
    EXPECT_EQ(b.GetPositionCount(), np);
    EXPECT_EQ(b.GetNormalCount(), nn);
    for (uint32 s = 0; s < 4; ++s)
      EXPECT_EQ(b.GetTexCoordCount(s), uint32(m.d.mTexCoordArrays[s].size()) - m.texBase[s]);
    for (uint32 c = 0; c < 2; ++c)
      EXPECT_EQ(b.GetColorCount(c), uint32(m.d.mColorArrays[c].size()) - m.colBase[c]);
  }

  uint32 Count(uint32 set) {  // batch entries of list 0 positions, 1 normals, 2-5 sets, 6-7 colours
    const cIndexedMeshData& d = m.d;
    switch (set) {
      case 0: return uint32(d.mPositionArray.size()) - m.posBase;
      case 1: return uint32(d.mNormalArray.size()) - m.nrmBase;
      case 6:
      case 7: return uint32(d.mColorArrays[set - 6].size()) - m.colBase[set - 6];
      default: return uint32(d.mTexCoordArrays[set - 2].size()) - m.texBase[set - 2];
    }
  }

  // One corner list: absent, one shared index, one per corner, more than
  // the corners, or (rarely) too few.
  tList CornerList(uint32 list, uint32 n, bool required) {
    const uint32 have = Count(list);
    tList out;
    if (have == 0) return out;
    uint32 size = n;
    if (!required) {
      // Of 100 draws about 35 give no list, 20 one index, 35 one per corner, 6 a few too many and
      // 4 too few. Too few means 2 to n - 1, so at most 7 for eight corners; with two corners or
      // fewer that case falls back to n.
      const uint32 r = Pick(100);
      size = r < 35 ? 0 : r < 55 ? 1 : r < 90 ? n : r < 96 ? n + 1 + Pick(3) : (n > 2 ? 2 + Pick(n - 2) : n);
    }
    for (uint32 i = 0; i < size; ++i) out.push_back(Pick(have));
    return out;
  }

  void FeedList(uint32 list, const tList& idx) {
    if (idx.empty()) return;
    // The model takes the plain indices directly, while the builder gets them by one of three
    // routes that must have the same effect.
    tList* model = list == 0 ? &m.cp : list == 1 ? &m.cn : list < 6 ? &m.ct[list - 2] : &m.cc[list - 6];
    model->insert(model->end(), idx.begin(), idx.end());
    const uint32 way = Pick(3);
    if (way == 0) {  // one at a time
      for (uint32 v : idx) {
        if (list == 0) b.AddPositionIndex(v);
        else if (list == 1) b.AddNormalIndex(v);
        else if (list < 6) b.AddTexCoordIndex(v, list - 2);
        else b.AddColorIndex(v, list - 6);
      }
      return;
    }
    // In bulk with an explicit offset taken off the values beforehand.
    const uint32 offset = Pick(*std::min_element(idx.begin(), idx.end()) + 1);
    tList shifted;
    for (uint32 v : idx) shifted.push_back(v - offset);
    const uint32 n = uint32(shifted.size());
    if (way == 1) {
      const uint8 mask = uint8(1u << list);
      b.AddIndices(mask, n, shifted.data(), offset);
    } else if (list == 0) {
      b.AddPositionIndices(n, shifted.data(), offset);
    } else if (list == 1) {
      b.AddNormalIndices(n, shifted.data(), offset);
    } else if (list < 6) {
      b.AddTexCoordIndices(n, shifted.data(), list - 2, offset);
    } else {
      b.AddColorIndices(n, shifted.data(), list - 6, offset);
    }
  }

  void Polygon() {
    // Three of the twelve sizes have fewer than three corners, so groups and ranges without
    // triangles occur too.
    const uint32 sizes[] = {3, 3, 3, 4, 4, 5, 6, 8, 12, 0, 1, 2};
    const uint32 n = sizes[Pick(12)];
    b.BeginPolygon();
    EXPECT_TRUE(b.IsPolygonOpen());
    tList lists[8];
    lists[0] = CornerList(0, n, true);
    for (uint32 l = 1; l < 8; ++l) lists[l] = CornerList(l, n, false);
    if (n > 0 && Chance(15)) {
      // One corner index given to several lists at once: it has to lie
      // inside every array those lists address.
      uint8 mask = 0;
      for (uint32 l = 1; l < 8; ++l)
        if (lists[l].size() == 1) mask |= uint8(1u << l);
      uint32 idx = kNo;
      // A list with one index exists only if its array has entries, so Count(l) - 1 does not wrap.
      // With arrays of 5 and 3 entries, the shared index is drawn from 0 to 2.
      for (uint32 l = 1; l < 8; ++l)
        if (mask & (1u << l)) idx = std::min(idx, Count(l) - 1);
      if (mask) {
        const uint32 v = Pick(idx + 1);
        b.AddCornerIndex(mask, v);
        for (uint32 l = 1; l < 8; ++l)
          if (mask & (1u << l)) {
            tList* model = l == 1 ? &m.cn : l < 6 ? &m.ct[l - 2] : &m.cc[l - 6];
            model->push_back(v);
            // Already fed through the mask, so the list is emptied to keep FeedList from adding it
            // twice.
            lists[l].clear();
          }
      }
    }
    for (uint32 l = 0; l < 8; ++l) FeedList(l, lists[l]);
    b.EndPolygon();
    m.EndPolygon();
    EXPECT_FALSE(b.IsPolygonOpen());
  }

  void Name() {
    const char* names[] = {"wood", "Wood", "stone", "STONE", "glass", "tile", "Tile", "metal"};
    const std::string name = names[Pick(8)];
    b.SetGroupName(name.c_str());
    m.SetGroupName(name);
  }

  void Bones() {
    if (Chance(50)) return;
    // The count never shrinks, so bones of an earlier batch keep their influences and transforms
    // when another is appended.
    const uint32 count = uint32(m.d.mBoneTransformArray.size()) + Pick(3);
    b.SetBoneCount(count);
    m.d.mBoneTransformArray.resize(count);
    m.d.mBoneInfluencesArray.resize(count);
    for (uint32 bone = 0; bone < count; ++bone) {
      if (Chance(60)) {
        const cRigidTransform t(cVector3(float(Pick(4)), 1.5f, -float(Pick(3))),
                                cQuaternion(0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)));
        b.SetBoneTransform(bone, t);
        m.d.mBoneTransformArray[bone] = t;
      }
      // One weight lies exactly on the limit and one is the next float above it, which tells
      // greater-than from greater-or-equal.
      const float weights[] = {0.0f, kWeightLimit, std::nextafter(kWeightLimit, 1.0f), 0.25f, 1.0f};
      const uint32 k = Pick(4);
      tList idx;
      std::vector<float> w;
      for (uint32 i = 0; i < k; ++i) idx.push_back(Pick(Count(0))), w.push_back(weights[Pick(5)]);
      if (k && Chance(50)) {
        b.AddBoneInfluences(bone, k, idx.data(), w.data());
      } else {
        for (uint32 i = 0; i < k; ++i) b.AddBoneInfluence(bone, idx[i], w[i]);
      }
      for (uint32 i = 0; i < k; ++i) {
        m.d.mBoneInfluencesArray[bone].mIndices.push_back(m.posBase + idx[i]);
        m.d.mBoneInfluencesArray[bone].mWeights.push_back(w[i]);
      }
    }
    EXPECT_EQ(b.GetBoneCount(), count);
  }

  void Morphs() {
    if (Chance(50)) return;
    const uint32 count = uint32(m.d.mMorphTargetArray.size()) + 1 + Pick(2);
    b.SetMorphTargetCount(count);
    m.d.mMorphTargetArray.resize(count);
    EXPECT_EQ(b.GetMorphTargetCount(), count);
    // Deltas whose squared length is below, at and above the threshold.
    const float tiny = std::sqrt(kDeltaLimit);
    // The second delta has half the limit's length, but position deltas are scaled: by 2 it comes
    // to about the limit, and by 4 it is twice as long and counts.
    const cVector3 deltas[] = {{0, 0, 0}, {tiny * 0.5f, 0, 0}, {0, 0.25f, 0}, {1, 0, -1}, {0, 0, 0.125f}};
    for (uint32 t = 0; t < count; ++t) {
      cMorphTargetRecord& r = m.d.mMorphTargetArray[t];
      if (Chance(70)) {
        const std::string g = "head" + std::to_string(t), ch = Chance(50) ? "smile" : "";
        b.SetMorphTargetNames(t, g.c_str(), ch.c_str());
        r.mGroupName = g, r.mChannelName = ch;
      }
      const uint32 kind = Pick(4);
      const uint32 np = Count(0), nn = Count(1);
      if (kind == 0) {  // sparse position deltas, transformed by the matrix
        const uint32 k = Pick(4);
        std::vector<cVector3> dv;
        tList idx;
        for (uint32 i = 0; i < k; ++i) dv.push_back(deltas[Pick(5)]), idx.push_back(Pick(np));
        if (k) b.AddMorphPositionDeltas(t, k, dv.data(), idx.data());
        for (uint32 i = 0; i < k; ++i) {
          r.mPositionIndices.push_back(m.posBase + idx[i]);
          // Deltas are differences between points, so the scale applies to them and the shift does
          // not.
          r.mPositionDeltas.push_back(cVector3(dv[i].x * m.scale, dv[i].y * m.scale, dv[i].z * m.scale));
        }
        if (Chance(50)) {
          const uint32 i = Pick(np);
          b.AddMorphPositionDelta(t, i, deltas[3]);
          r.mPositionIndices.push_back(m.posBase + i);
          r.mPositionDeltas.push_back(cVector3(m.scale, 0, -m.scale));
        }
      } else if (kind == 1 && nn) {  // sparse normal deltas; the bulk form's matrix is the rotation only
        const uint32 k = 1 + Pick(3);
        std::vector<cVector3> dv;
        tList idx;
        for (uint32 i = 0; i < k; ++i) dv.push_back(deltas[Pick(5)]), idx.push_back(Pick(nn));
        b.AddMorphNormalDeltas(t, k, dv.data(), idx.data());
        // The bulk call leaves these deltas as given, while the single call below uses the inverse
        // scale: 0.25 at scale 2 is stored as 0.125.
        for (uint32 i = 0; i < k; ++i) r.mNormalIndices.push_back(m.nrmBase + idx[i]), r.mNormalDeltas.push_back(dv[i]);
        const uint32 i = Pick(nn);
        b.AddMorphNormalDelta(t, i, deltas[2]);
        r.mNormalIndices.push_back(m.nrmBase + i);
        r.mNormalDeltas.push_back(cVector3(0, 0.25f / m.scale, 0));
      } else if (kind == 2) {  // absolute positions of the first vertices of the batch
        const uint32 k = std::min<uint32>(np, 1 + Pick(4));
        std::vector<cVector3> pts;
        for (uint32 i = 0; i < k; ++i) {
          // Given in the caller's space: the base position itself, or moved.
          const cVector3 base = m.d.mPositionArray[m.posBase + i];
          // Undoes Place to get the caller's point. The scales are powers of two and the
          // coordinates small whole numbers, so placing it again hits the base exactly and an
          // unmoved point gives a zero delta.
          cVector3 local((base.x - m.shift.x) / m.scale, (base.y - m.shift.y) / m.scale, (base.z - m.shift.z) / m.scale);
          if (Chance(50)) local.y += 1.0f;
          pts.push_back(local);
        }
        if (Chance(50)) {
          b.AddMorphPositions(t, k, pts.data());
        } else {
          for (uint32 i = 0; i < k; ++i) b.AddMorphPosition(t, i, pts[i]);
        }
        for (uint32 i = 0; i < k; ++i) {
          const cVector3 placed = m.Place(pts[i]), base = m.d.mPositionArray[m.posBase + i];
          r.mPositionIndices.push_back(m.posBase + i);
          r.mPositionDeltas.push_back(cVector3(placed.x - base.x, placed.y - base.y, placed.z - base.z));
        }
      } else if (kind == 3 && nn) {  // absolute normals: an axis, or the normal itself
        const uint32 k = std::min<uint32>(nn, 1 + Pick(3));
        std::vector<cVector3> ns;
        for (uint32 i = 0; i < k; ++i) ns.push_back(Chance(50) ? m.d.mNormalArray[m.nrmBase + i] : cVector3(0, 0, 1));
        if (Chance(50)) {
          b.AddMorphNormals(t, k, ns.data());
        } else {
          for (uint32 i = 0; i < k; ++i) b.AddMorphNormal(t, i, ns[i]);
        }
        // Entries with a zero delta are recorded as well; the test against the limit in Mark is
        // what keeps them from setting a flag.
        for (uint32 i = 0; i < k; ++i) {
          const cVector3 base = m.d.mNormalArray[m.nrmBase + i];
          r.mNormalIndices.push_back(m.nrmBase + i);
          r.mNormalDeltas.push_back(cVector3(ns[i].x - base.x, ns[i].y - base.y, ns[i].z - base.z));
        }
      }
    }
  }

  // One batch: arrays, deformations and polygons under changing names.
  void Batch(bool append) {
    // The arrays must come before the rest: bones, morph targets and polygons draw indices from
    // their sizes, and absolute morph targets also read the base values.
    Begin(append);
    EXPECT_TRUE(b.IsBuilding());
    Arrays();
    Bones();
    Morphs();
    if (Chance(75)) Name();  // else the first polygons are unnamed (or keep the last name)
    const uint32 polys = 1 + Pick(25);
    for (uint32 i = 0; i < polys; ++i) {
      if (Chance(25)) Name();
      Polygon();
    }
    b.End();
    m.End();
    EXPECT_FALSE(b.IsBuilding());
  }

 private:
  cIIndexedMeshBuilder& b;
  Model& m;
  std::mt19937 rng;
};

// The helpers are static and take the builder as an argument, because the tests here work with
// several builders at once, such as the one that was fed and another that reads its bytes.
class IndexedMeshModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  static cJQRefPtr<cGeometryDataContainer> NewContainer() {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    return c;
  }
  static cIIndexedMeshBuilder& Input(cIndexedMeshBuilder& b) {
    void* p = nullptr;
    EXPECT_TRUE(b.QueryInterface(kIIDIndexedMeshBuilder, &p));
    return *static_cast<cIIndexedMeshBuilder*>(p);
  }
  static std::string Written(cIndexedMeshBuilder& b) {
    cSGMemoryWriter out;
    EXPECT_TRUE(b.Write(out));
    return out.mBytes;
  }
  static bool ReadInto(cIndexedMeshBuilder& to, const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return to.Read(in);
  }
  // A seeded mesh of one or two batches (the second appended), checked
  // against the model after each End.
  static void Seeded(uint32 seed, cIndexedMeshBuilder& b, Model& m) {
    // One driver serves all batches, so the seed fixes the whole sequence. Seed 6 runs all three:
    // a mesh that is thrown away, a new one and an appended batch.
    Driver drv(Input(b), m, seed);
    if (seed % 5 == 1) drv.Batch(false);  // a mesh the next Begin(false) throws away
    drv.Batch(false);
    ExpectSameMesh(b.GetData(), m.d);
    if (seed % 3 == 0) {
      drv.Batch(true);
      ExpectSameMesh(b.GetData(), m.d);
    }
  }
};

// -------------------------------------------------------------------- tests

TEST_F(IndexedMeshModelTest, SeededMeshesFinishBuildAndStoreAsTheModelSays) {
  for (uint32 seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cJQRefPtr<cIndexedMeshBuilder> b(new cIndexedMeshBuilder());
    Model m;
    Seeded(seed, *b, m);
    // An ASSERT in a helper ends just that helper, so the test looks for failures itself and stops
    // at the first seed that has one.
    if (HasFatalFailure() || HasNonfatalFailure()) return;

    auto c = NewContainer();
    ASSERT_TRUE(b->Build(c.get()));
    ExpectBuiltAsModel(*c, m.d);
    auto again = NewContainer();
    ASSERT_TRUE(b->Build(again.get())) << "Build changes nothing and runs again";
    ExpectBuiltAsModel(*again, m.d);

    const std::string bytes = Written(*b);
    // The bytes are compared with the model's own writer before they are read back; a reader and a
    // writer that agree on a wrong layout would pass a plain round trip.
    ASSERT_EQ(bytes, StoredForm(m.d));
    cJQRefPtr<cIndexedMeshBuilder> back(new cIndexedMeshBuilder());
    ASSERT_TRUE(ReadInto(*back, bytes));
    ExpectSameMesh(back->GetData(), m.d);
    EXPECT_EQ(Written(*back), bytes);
    auto fromBack = NewContainer();
    ASSERT_TRUE(back->Build(fromBack.get()));
    ExpectBuiltAsModel(*fromBack, m.d);
    if (HasFailure()) return;
  }
}

// A group holding exactly 65,536 welded vertices still fits the container's
// 16-bit indices; one more vertex does not, and the container is left
// untouched instead of receiving wrapped indices.
TEST_F(IndexedMeshModelTest, SixteenBitLimitsOfWeldedVertices) {
  // extraNormalCorners is used as a switch: a value other than 0 adds one more triangle.
  struct Case {
    uint32 positions, extraNormalCorners;
    bool fits;
  } cases[] = {{65535, 0, true}, {65536, 0, true}, {65536, 1, false}};
  // The highest index is one less than the count, so 65536 vertices end at index 65535 and still
  // fit.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.positions) + "+" + std::to_string(k.extraNormalCorners));
    cJQRefPtr<cIndexedMeshBuilder> b(new cIndexedMeshBuilder());
    cIIndexedMeshBuilder& in = Input(*b);
    Model m;
    in.Begin(false);
    m.Begin(false);
    std::vector<cVector3> pts(k.positions);
    for (uint32 i = 0; i < k.positions; ++i) pts[i] = cVector3(float(i), 0, 0);
    in.AddPositions(k.positions, pts.data());
    m.d.mPositionArray = pts;
    for (const cVector3& n : {cVector3(0, 0, 1), cVector3(0, 1, 0)}) {
      in.AddNormal(n);
      m.d.mNormalArray.push_back(n);
    }
    in.SetGroupName("big");
    m.SetGroupName("big");
    // One fan over every position with normal 0; then a triangle that reuses
    // position 0 with normal 1 when one more vertex is wanted.
    tList all(k.positions);
    std::iota(all.begin(), all.end(), 0u);
    in.BeginPolygon();
    in.AddPositionIndices(k.positions, all.data(), 0);
    in.AddNormalIndex(0);
    in.EndPolygon();
    // The bases are 0 and no transform is set, so the model's lists and arrays can be filled
    // directly.
    m.cp = all, m.cn = {0};
    m.EndPolygon();
    if (k.extraNormalCorners) {
      // Position 0 with normal 1 is a new vertex, while the other two corners weld with the fan's.
      // That makes 65537 vertices although the position indices still stop at 65535, so here it is
      // the vertex numbers in the triangles that do not fit.
      const tList tri = {0, 1, 2}, nrm = {1, 0, 0};
      in.BeginPolygon();
      in.AddPositionIndices(3, tri.data(), 0);
      in.AddNormalIndices(3, nrm.data(), 0);
      in.EndPolygon();
      m.cp = tri, m.cn = nrm;
      m.EndPolygon();
    }
    in.End();
    m.End();
    ExpectSameMesh(b->GetData(), m.d);
    auto c = NewContainer();
    EXPECT_EQ(b->Build(c.get()), k.fits);
    if (k.fits) {
      ExpectBuiltAsModel(*c, m.d);
      EXPECT_EQ(c->GetLinkageInfo(0).mnVertexCount, k.positions);
    } else {
      EXPECT_EQ(c->GetElementCount(), 0u);
      EXPECT_EQ(c->GetLinkageCount(), 0u);
      EXPECT_EQ(c->GetGroupCount(), 0u);
    }
  }
}

// Every cut of a stored mesh, and seeded words overwritten with huge,
// overflowing or off-by-one counts and indices, either fails (and the
// builder keeps its mesh) or reads a mesh whose every index lies inside
// its arrays, which then finishes, builds and stores again.
TEST_F(IndexedMeshModelTest, DamagedStreamsFailCleanly) {
  std::mt19937 rng(7);
  const int kCorruptions = 400;
  size_t cuts = 0, corrupt = 0, accepted = 0;
  for (uint32 seed : {3u, 12u, 40u, 77u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cJQRefPtr<cIndexedMeshBuilder> src(new cIndexedMeshBuilder());
    Model m;
    Seeded(seed, *src, m);
    const std::string good = Written(*src);

    // A single builder goes through all cuts of a mesh, so a change left behind by a failed read
    // shows up at that cut.
    cJQRefPtr<cIndexedMeshBuilder> keeper(new cIndexedMeshBuilder());
    ASSERT_TRUE(ReadInto(*keeper, good));
    for (size_t len = 0; len < good.size(); ++len, ++cuts) {
      ASSERT_FALSE(ReadInto(*keeper, good.substr(0, len))) << "cut at " << len;
      ASSERT_EQ(Written(*keeper), good) << "cut at " << len;
    }

    // Some of these counts wrap when multiplied by an element size in 32 bits: 0x40000000 words of
    // 4 bytes come to 0, and 0x15555556 entries of 12 bytes come to 8. The two array sizes are, as
    // indices, one past the last entry.
    const uint32 values[] = {0xFFFFFFFFu, 0x80000000u, 0x40000000u, 0x15555556u, 65536u, 65535u, 1u, 0u,
                             uint32(m.d.mPositionArray.size()), uint32(m.d.mNormalArray.size())};
    for (int i = 0; i < kCorruptions; ++i, ++corrupt) {
      std::string bad = good;
      // Stops four bytes before the end at the latest, so that a whole word still fits into the
      // string.
      const size_t at = rng() % (bad.size() - 3);
      if (i % 2) {  // a word anywhere, aligned or not
        const uint32 v = values[rng() % std::size(values)];
        std::memcpy(bad.data() + at, &v, 4);
      } else {  // one byte
        bad[at] = char(rng());
      }
      cJQRefPtr<cIndexedMeshBuilder> r(new cIndexedMeshBuilder());
      // The builder already holds the good mesh, so a refusal can be checked for leaving it in
      // place.
      ASSERT_TRUE(ReadInto(*r, good));
      if (!ReadInto(*r, bad)) {
        ASSERT_EQ(Written(*r), good) << "word at " << at;
        continue;
      }
      ++accepted;
      const cIndexedMeshData& d = r->GetData();
      for (const cIndexedMeshGroup& g : d.mGroupArray) {
        // An accepted stream may differ in plain data, such as a coordinate, so it is not compared
        // with the good mesh; what it must keep is indices that lie inside their arrays.
        for (uint32 p : g.mPositionIndices) ASSERT_LT(p, d.mPositionArray.size()) << "word at " << at;
        for (uint32 t : g.mTriangleIndices) ASSERT_LT(t, g.mnVertexCount) << "word at " << at;
      }
      auto c = NewContainer();
      // The result is not checked, since a changed mesh may rightly be refused. Appending nothing
      // and ending again then runs the finishing steps on the indices that were read.
      r->Build(c.get());
      Input(*r).Begin(true);
      Input(*r).End();
      auto c2 = NewContainer();
      r->Build(c2.get());
      Written(*r);
    }
  }
  EXPECT_GT(cuts, 0u);
  EXPECT_GT(corrupt, accepted) << "most corrupt words must be refused";
}

// Input that breaks the caller's promises (indices past their arrays, set
// numbers out of range, lists too short) is not checked, but finishing and
// building such a mesh must stay inside the builder's arrays.
TEST_F(IndexedMeshModelTest, OutOfRangeInputFinishesAndBuildsWithoutStrayReads) {
  cJQRefPtr<cIndexedMeshBuilder> b(new cIndexedMeshBuilder());
  cIIndexedMeshBuilder& in = Input(*b);
  in.Begin(false);
  for (int i = 0; i < 3; ++i) in.AddPosition(cVector3(float(i), 0, 0));
  const float uv[2] = {0.5f, 0.25f};
  in.AddTexCoord(uv, 0);
  in.AddTexCoord(uv, 7);  // no such set
  const float red[4] = {1, 0, 0, 1};
  in.AddColor(red, 1);
  in.SetBoneCount(1);
  in.AddBoneInfluence(0, 99, 1.0f);
  in.AddBoneInfluence(3, 0, 1.0f);  // no such bone
  in.SetMorphTargetCount(1);
  in.AddMorphPositionDelta(0, 50, cVector3(1, 0, 0));
  in.AddMorphNormalDelta(0, 9, cVector3(0, 1, 0));
  in.SetGroupName("odd");
  in.BeginPolygon();
  // Texture set 0 and colour set 1 have one entry each, so the last two texture indices and the
  // colour index 12 lie outside their arrays.
  const tList pos = {0, 1, 2}, tex = {0, 40, 0xFFFFFFF0u};
  in.AddPositionIndices(3, pos.data(), 0);
  in.AddTexCoordIndices(3, tex.data(), 0, 0);
  in.AddColorIndex(12, 1);
  in.AddTexCoordIndex(1, 9);  // no such set
  in.EndPolygon();
  in.End();
  const cIndexedMeshData& d = b->GetData();
  ASSERT_EQ(d.mGroupArray.size(), 1u);
  const cIndexedMeshGroup& g = d.mGroupArray[0];
  EXPECT_EQ(g.mnFlags, kMeshHasTexCoords0 | (kMeshHasColors0 << 1))
      << "bone and morph indices past the positions reach no vertex";
  // The three corners have different texture indices and so form three classes, whether those
  // indices are valid or not. The sets are rebuilt with an entry per class, which is why the class
  // indices lie inside the arrays again.
  EXPECT_EQ(g.mClassIndices.size(), 3u);
  for (uint32 k : g.mClassIndices) {
    ASSERT_LT(k, d.mTexCoordArrays[0].size());
    ASSERT_LT(k, d.mColorArrays[1].size());
  }
  auto c = NewContainer();
  b->Build(c.get());
}


// Read may run while polygons are being fed. The group and range the
// feeding state points at belong to the mesh that was replaced; polygons
// fed after the read open their own range in the mesh that was read.
TEST_F(IndexedMeshModelTest, PolygonsFedAfterAReadKeepTheirTriangles) {
  // Feeds the same triangle once per group; the differing flags are what opens a new group each
  // time. It does not call End, so the caller decides whether the mesh is finished or left open.
  auto mesh = [](cIIndexedMeshBuilder& in, uint32 groups) {
    for (int i = 0; i < 3; ++i) in.AddPosition(cVector3(float(i), 1, 0));
    in.AddNormal(cVector3(0, 0, 1));
    const float uv[2] = {0, 1};
    in.AddTexCoord(uv, 0);
    in.SetGroupName("a");
    const tList tri = {0, 1, 2};
    for (uint32 g = 0; g < groups; ++g) {  // flags 0, then normals, then a texture set
      in.BeginPolygon();
      in.AddPositionIndices(3, tri.data(), 0);
      if (g == 1) in.AddNormalIndex(0);
      if (g == 2) in.AddTexCoordIndex(0, 0);
      in.EndPolygon();
    }
  };
  struct Case {
    uint32 storedGroups;  // 0: a stored empty mesh
    uint32 fedGroupsBeforeRead;
  } cases[] = {{1, 3}, {0, 1}, {1, 1}};
  // The first case leaves the feeding state at group 2 while the mesh read has group 0 alone, the
  // second meets a mesh without groups, and in the third the old group number also exists in the
  // new mesh.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.storedGroups) + " stored, " + std::to_string(k.fedGroupsBeforeRead) + " fed");
    cJQRefPtr<cIndexedMeshBuilder> src(new cIndexedMeshBuilder());
    Input(*src).Begin(false);
    mesh(Input(*src), k.storedGroups);
    Input(*src).End();
    const std::string stored = Written(*src);

    cJQRefPtr<cIndexedMeshBuilder> b(new cIndexedMeshBuilder());
    cIIndexedMeshBuilder& in = Input(*b);
    in.Begin(false);
    mesh(in, k.fedGroupsBeforeRead);
    // Read comes before End here, with a range still open in the mesh it replaces.
    ASSERT_TRUE(ReadInto(*b, stored));
    in.BeginPolygon();
    const tList tri = {0, 1, 2};
    in.AddPositionIndices(3, tri.data(), 0);
    in.EndPolygon();
    in.End();

    // Three indices per triangle, with one triangle for each stored group and one fed after the
    // read; what was fed before the read is gone. One stored group gives 6.
    const uint32 want = 3 * (k.storedGroups + 1);
    const cIndexedMeshData& d = b->GetData();
    uint32 inRanges = 0, inGroups = 0;
    for (const cIndexedMeshRange& r : d.mRangeArray) inRanges += uint32(r.mnEndIndex - r.mnFirstIndex);
    for (const cIndexedMeshGroup& g : d.mGroupArray) inGroups += uint32(g.mTriangleIndices.size());
    EXPECT_EQ(inGroups, want);
    EXPECT_EQ(inRanges, want) << "every triangle in exactly one range";
    auto c = NewContainer();
    ASSERT_TRUE(b->Build(c.get()));
    uint32 built = 0;
    // Build makes its groups from the ranges, so a triangle outside them would be missing from
    // this sum.
    for (uint32 g = 0; g < c->GetGroupCount(); ++g) built += uint32(c->GetGroupInfo(g).mVertexIndices.size());
    EXPECT_EQ(built, want);
  }
}

}  // namespace
}  // namespace indexed_mesh_model
