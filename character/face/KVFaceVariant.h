#pragma once
// The face variant: the face system's working copy of the neutral face of
// one age index, gender and level of detail, in the form in which it blends
// (three vertex records per triangle, so that every corner moves on its
// own), with its triangle records and the meshes bound to it; and the
// texture-coordinate map that matches vertices of different meshes.
#include <cmath>
#include <cstddef>
#include <iterator>

#include "character/face/KVFaceSystemIf.h"

class cShape;

// One triangle corner of a face variant. Each vector is four floats: three
// coordinates and the record's spare word, so that a blend can move a whole
// vector at once and leave the word as it was.
struct sKVFaceVertex {
  float32 position[4] = {};  // the blended position
  float32 base[4] = {};      // the neutral position
  float32 previous[4] = {};  // the position before the last blend step
  float32 normal[4] = {};
  float32 uv[2] = {};
  uint8 positionElement = 0;
  uint16 positionItem = 0;
  uint8 normalElement = 0;
  uint16 normalItem = 0;
  uint32 flags = 0;
  tKVFaceVector<uint32> ids;
};

// One triangle of a face variant: its unit normal, plane distance, corner
// numbers into its group's vertex list and dominant axis (255: degenerate).
struct sKVFaceTriangle {
  float32 normal[3] = {};
  float32 distance = 0.0f;
  uint32 word = 0;
  uint16 corners[3] = {};
  uint16 word2 = 0;
  uint8 axis = 0;
};

// Flags of a vertex-map entry of a bound mesh.
enum : uint32 {
  kBoundVertexCopy = 0x1,    // takes the face vertex's blended position unchanged
  kBoundVertexFollow = 0x2,  // follows another mesh vertex (bits 16-31)
};

// One entry of a bound mesh's vertex map: a mesh vertex and what it follows
// (bits 2-9 the face vertex group, bits 16-31 the face vertex or, with
// kBoundVertexFollow, the followed mesh vertex).
struct sKVBoundVertex {
  uint16 vertex = 0;
  uint32 flags = 0;
};

// A mesh tied to the face: its vertices follow the face vertices they are
// mapped to; the transfer writes them into the mesh's geometry through the
// placement words (low 16 bits element, high 16 bits item).
struct sKVBoundMesh {
  cJQRefPtr<cShape> shape;
  tKVFaceVector<sKVFacePoint> base;
  tKVFaceVector<sKVFacePoint> output;
  tKVFaceVector<uint16> indices;
  tKVFaceVector<uint32> placements;
  tKVFaceVector<sKVBoundVertex> vertexMap;
  tKVFaceVector<uint8> marks;
  uint32 category = 0;
};

// One candidate of a bound-mesh vertex: its squared distance and what its
// entry will name.
struct sKVBoundCandidate {
  float32 distance = 0.0f;
  uint32 flags = 0;
};

// Offers a candidate to a list of at most `limit` entries ordered by
// ascending distance: it goes before the first entry of a greater distance
// among the first `limit` (and the list's last entry is then dropped, also
// when the list was not full), else it is appended while the list is
// shorter than `limit`, else dropped.
void KVOfferBoundCandidate(tKVFaceVector<sKVBoundCandidate>& list, size_t limit, float32 distance, uint32 flags);

class cKVFaceVariant {
 public:
  cKVFaceVariant() = default;
  cKVFaceVariant(sint32 ageIndex, sint32 genderIndex, sint32 lod) : age(ageIndex), gender(genderIndex), level(lod) {}
  cKVFaceVariant(const cKVFaceVariant&) = delete;
  cKVFaceVariant& operator=(const cKVFaceVariant&) = delete;

  // Variants come from the face allocator like every face-system container.
  static void* operator new(size_t size) { return tKVFaceAllocator<unsigned char>().allocate(size); }
  static void operator delete(void* block, size_t size) {
    tKVFaceAllocator<unsigned char>().deallocate(static_cast<unsigned char*>(block), size);
  }

  // The number of vertex records over all groups.
  size_t VertexCount() const {
    size_t n = 0;
    for (const auto& g : groups) n += g.size();
    return n;
  }

  tKVFaceVector<tKVFaceVector<sKVFaceVertex>> groups;
  tKVFaceVector<tKVFaceVector<sKVFaceTriangle>> triangles;
  uint8 built = 0;
  // Blend-stack entries already applied; -1: reload the geometry and replay all.
  sint32 applied = 0;
  sint32 age = 0, gender = 0;
  sint32 level = 0;
  tKVFaceVector<sKVBoundMesh> boundMeshes;
};

// Texture coordinates within this distance (u and v each) are one.
constexpr float32 kKVFaceCoordTolerance = 0.0001f;

// A map from texture coordinates to values in which coordinates closer than
// kKVFaceCoordTolerance are one key: first by u, then by v. An insert joins
// the nearest stored key within the tolerance (the first stored on a tie)
// and otherwise stores its own; a lookup finds the nearest stored key within
// the tolerance. Keys are held exactly in ordered maps, so the ordering is a
// proper one; the tolerance lives only in the nearest-key search. Stored keys
// of one level are never closer than the tolerance, so only the two stored
// neighbours of a coordinate can be within it. Coordinates that are not
// finite join nothing and are found nowhere.
template <class V>
class tKVFaceCoordMap {
 public:
  // The value of (u, v), made empty when new; null for a coordinate that is
  // not finite.
  V* Insert(float32 u, float32 v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return nullptr;
    auto outer = Nearest(mByU, u);
    if (outer == mByU.end()) outer = mByU.emplace(u, sInner{mnNext++, {}}).first;
    auto& inner = outer->second.byV;
    auto leaf = Nearest(inner, v);
    if (leaf == inner.end()) leaf = inner.emplace(v, sLeaf{mnNext++, V()}).first;
    return &leaf->second.value;
  }
  V* Find(float32 u, float32 v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return nullptr;
    auto outer = Nearest(mByU, u);
    if (outer == mByU.end()) return nullptr;
    auto& inner = outer->second.byV;
    auto leaf = Nearest(inner, v);
    return leaf == inner.end() ? nullptr : &leaf->second.value;
  }
  bool Empty() const { return mByU.empty(); }

 private:
  struct sLeaf {
    uint32 order;
    V value;
  };
  struct sInner {
    uint32 order;
    tKVFaceMap<float32, sLeaf> byV;
  };

  // The stored key nearest to k when it lies within the tolerance (the
  // earlier stored of two at the same distance); end() otherwise.
  template <class Map>
  static typename Map::iterator Nearest(Map& map, float32 k) {
    auto above = map.lower_bound(k);
    auto best = map.end();
    float32 bestDistance = 0.0f;
    auto consider = [&](typename Map::iterator it) {
      const float32 d = std::fabs(it->first - k);
      if (!(d < kKVFaceCoordTolerance)) return;
      if (best == map.end() || d < bestDistance || (d == bestDistance && it->second.order < best->second.order)) {
        best = it;
        bestDistance = d;
      }
    };
    if (above != map.end()) consider(above);
    if (above != map.begin()) consider(std::prev(above));
    return best;
  }

  tKVFaceMap<float32, sInner> mByU;
  uint32 mnNext = 0;
};
