#include "scenegraph/geometry/AlphaSortBuilder.h"

#include <algorithm>
#include <limits>

#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

enum Side { kNone, kFront, kBehind, kSpanning };

// A triangle's plane: N = (P0 - P2) x (P1 - P2), D = -(N . P2).
struct Plane {
  float nx, ny, nz, d;
};

Plane PlaneOf(const cVector3* p) {
  const float ux = p[0].x - p[2].x, uy = p[0].y - p[2].y, uz = p[0].z - p[2].z;
  const float vx = p[1].x - p[2].x, vy = p[1].y - p[2].y, vz = p[1].z - p[2].z;
  Plane q{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx, 0};
  q.d = -(q.nx * p[2].x + q.ny * p[2].y + q.nz * p[2].z);
  return q;
}

// Triangle a against the plane of triangle b; corners a shares with b (by
// key) are ignored. Exact comparisons.
inline Side Classify(const cVector3* pa, const uint32* ka, const Plane& b, const uint32* kb) {
  bool behind = false, front = false;
  for (int i = 0; i < 3; ++i) {
    if (ka[i] == kb[0] || ka[i] == kb[1] || ka[i] == kb[2]) continue;
    const float s = b.nx * pa[i].x + b.ny * pa[i].y + b.nz * pa[i].z + b.d;
    behind |= s < 0;
    front |= s > 0;
  }
  if (behind && front) return kSpanning;
  if (front) return kFront;
  if (behind) return kBehind;
  return kNone;
}

// The constraint of a pair (i < j): +1 when i goes before j, -1 when j goes
// before i, 0 for none.
inline int Constraint(Side a, Side b) {
  if (a == kNone || b == kNone) return 0;
  if ((a == kFront && (b == kBehind || b == kSpanning)) || (a == kSpanning && b == kBehind)) return -1;
  if ((a == kBehind && (b == kFront || b == kSpanning)) || (a == kSpanning && b == kFront)) return 1;
  return 0;
}

// A set of triangle numbers per triangle: bit rows while they stay small
// (the sets of blended groups are often dense), else sorted lists.
class cRelation {
 public:
  cRelation(uint32 n, bool dense) : mbDense(dense), mWords((size_t(n) + 63) / 64) {
    if (dense) mBits.assign(size_t(n) * mWords, 0);
    else mLists.resize(n);
  }
  void Add(uint32 owner, uint32 member) {
    if (mbDense) mBits[size_t(owner) * mWords + member / 64] |= uint64(1) << (member % 64);
    else mLists[owner].push_back(member);
  }
  template <class tF>
  void ForEach(uint32 owner, tF f) const {
    if (!mbDense) {
      for (uint32 m : mLists[owner]) f(m);
      return;
    }
    const uint64* row = mBits.data() + size_t(owner) * mWords;
    for (size_t w = 0; w < mWords; ++w)
      for (uint64 bits = row[w]; bits; bits &= bits - 1) f(uint32(w * 64 + uint32(__builtin_ctzll(bits))));
  }

 private:
  bool mbDense;
  size_t mWords;
  std::vector<uint64> mBits;
  std::vector<std::vector<uint32>> mLists;
};

// Bit rows up to this many triangles (two relations of n * n bits: 64 MB).
constexpr uint32 kDenseTriangles = 16384;

}  // namespace

std::vector<uint32> AlphaSortTriangles(const std::vector<cVector3>& corners, const std::vector<uint32>& keys) {
  const uint32 n = uint32(std::min(corners.size(), keys.size()) / 3);
  std::vector<uint32> order;
  order.reserve(n);
  // Predecessor and successor sets, and the count of remaining predecessors
  // of each triangle, updated as triangles are taken.
  cRelation preds(n, n <= kDenseTriangles), succs(n, n <= kDenseTriangles);
  std::vector<uint32> count(n, 0);
  if (n >= 2) {
    std::vector<Plane> planes(n);
    for (uint32 t = 0; t < n; ++t) planes[t] = PlaneOf(&corners[t * 3]);
    for (uint32 i = 0; i < n; ++i) {
      for (uint32 j = i + 1; j < n; ++j) {
        const int c = Constraint(Classify(&corners[i * 3], &keys[i * 3], planes[j], &keys[j * 3]),
                                 Classify(&corners[j * 3], &keys[j * 3], planes[i], &keys[i * 3]));
        if (c == 0) continue;
        const uint32 first = c > 0 ? i : j, second = c > 0 ? j : i;
        preds.Add(second, first);
        succs.Add(first, second);
        ++count[second];
      }
    }
  }
  // Per candidate of a cycle break: how many other candidates are among its
  // predecessors.
  std::vector<uint32> inCandidates(n, 0);
  std::vector<bool> remaining(n, true), candidate(n, false);
  auto take = [&](uint32 x) {
    order.push_back(x);
    remaining[x] = false;
    const bool wasCandidate = candidate[x];
    candidate[x] = false;
    succs.ForEach(x, [&](uint32 s) {
      --count[s];
      if (wasCandidate && candidate[s]) --inCandidates[s];
    });
  };
  while (order.size() < n) {
    uint32 m = std::numeric_limits<uint32>::max(), first = 0;
    for (uint32 t = 0; t < n; ++t)
      if (remaining[t] && count[t] < m) m = count[t], first = t;
    if (m == 0) {
      take(first);
      continue;
    }
    // Every remaining triangle lies on a cycle or behind one: take the
    // candidates with m predecessors, each time the first with the fewest
    // other candidates among its predecessors.
    std::vector<uint32> cands;
    for (uint32 t = 0; t < n; ++t)
      if (remaining[t] && count[t] == m) cands.push_back(t), candidate[t] = true;
    for (uint32 x : cands) {
      uint32 k = 0;
      preds.ForEach(x, [&](uint32 p) { k += candidate[p] ? 1 : 0; });
      inCandidates[x] = k;
    }
    for (size_t left = cands.size(); left > 0; --left) {
      uint32 best = 0, bestCount = std::numeric_limits<uint32>::max();
      for (uint32 x : cands)
        if (candidate[x] && inCandidates[x] < bestCount) bestCount = inCandidates[x], best = x;
      take(best);
    }
  }
  return order;
}

bool cAlphaSortBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDAlphaSortBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

void cAlphaSortBuilder::SetAlphaSortGroup(const char* name, sint32 flags) {
  if (name) mTable[name] = flags;
}

bool cAlphaSortBuilder::Build(cGeometryDataContainer* container) {
  if (!container) return false;
  cGeometryDataContainer& c = *container;
  for (const auto& [name, flags] : mTable) {
    cGeomGroupIndexList list;
    BuildGroupIndexList(list, container, kGeomAny, name.c_str(), kGeomTriangleList);
    for (uint32 group : list.mIndices) {
      const uint32 l = c.GetGroupInfo(group).mnLinkage;
      if (l >= c.GetLinkageCount()) continue;
      cGeomElementDescriptor pos;
      FindGeometryElement(pos, container, l, kUsagePosition, 0, kGeomFloat3);
      if (pos.mnIndex < 0) continue;
      const cGeomRange<cGeomFloat3> values = c.GetElementFloat3Range(uint32(pos.mnIndex));
      const cGeomRange<uint16> map = c.GetLinkageClassIndexRange(l, kGeomClassPosition);
      const std::vector<uint16> indices = c.GetGroupInfo(group).mVertexIndices;
      const size_t n = indices.size() / 3;
      std::vector<cVector3> corners(n * 3);
      std::vector<uint32> keys(n * 3);
      for (size_t k = 0; k < n * 3; ++k) {
        // Reads outside the linkage or the element give zeros.
        keys[k] = map[indices[k]];
        const cGeomFloat3 p = values[keys[k]];
        corners[k] = cVector3(p.v[0], p.v[1], p.v[2]);
      }
      const std::vector<uint32> order = AlphaSortTriangles(corners, keys);
      std::vector<uint16> sorted;
      sorted.reserve(n * 3);
      for (uint32 t : order) sorted.insert(sorted.end(), indices.begin() + t * 3, indices.begin() + t * 3 + 3);
      c.SetGroupVertexIndicesAndFlags(group, sorted.data(), uint32(sorted.size()), flags);
    }
  }
  return true;
}

bool cAlphaSortBuilder::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(ClassDescriptor());
  WriteBaseBlock(out);
  out.WriteUint32(uint32(mTable.size()));
  for (const auto& [name, flags] : mTable) {
    out.WriteString(name.data(), uint32(name.size()));
    out.WriteSint32(flags);
  }
  return !out.Failed();
}

bool cAlphaSortBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  uint32 count = 0;
  if (!in.ReadClassDescriptor(header) || !ReadBaseBlock(in) || !in.ReadUint32(count)) return false;
  if (count > in.BytesLeft() / 5) {  // every entry takes its length byte and flags
    in.Fail();
    return false;
  }
  std::vector<std::pair<std::string, sint32>> entries;
  for (uint32 k = 0; k < count; ++k) {
    std::string name;
    uint32 f = 0;
    if (!in.ReadString(name) || !in.ReadUint32(f)) return false;
    entries.emplace_back(std::move(name), sint32(f));
  }
  for (const auto& [name, flags] : entries) SetAlphaSortGroup(name.c_str(), flags);
  return !in.Failed();
}

bool cAlphaSortBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cAlphaSortBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
