#include "scenegraph/geometry/AlphaSortBuilder.h"

#include <algorithm>
#include <limits>

#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

enum Side { kNone, kFront, kBehind, kSpanning };

// Triangle a against the plane of triangle b; corners a shares with b (by
// key) are ignored. Exact comparisons.
Side Classify(const cVector3* pa, const uint32* ka, const cVector3* pb, const uint32* kb) {
  const cVector3 u{pb[0].x - pb[2].x, pb[0].y - pb[2].y, pb[0].z - pb[2].z};
  const cVector3 v{pb[1].x - pb[2].x, pb[1].y - pb[2].y, pb[1].z - pb[2].z};
  const cVector3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float d = -(n.x * pb[2].x + n.y * pb[2].y + n.z * pb[2].z);
  bool behind = false, front = false;
  for (int i = 0; i < 3; ++i) {
    if (ka[i] == kb[0] || ka[i] == kb[1] || ka[i] == kb[2]) continue;
    const float s = n.x * pa[i].x + n.y * pa[i].y + n.z * pa[i].z + d;
    if (s < 0) behind = true;
    if (s > 0) front = true;
  }
  if (behind && front) return kSpanning;
  if (front) return kFront;
  if (behind) return kBehind;
  return kNone;
}

}  // namespace

std::vector<uint32> AlphaSortTriangles(const std::vector<cVector3>& corners, const std::vector<uint32>& keys) {
  const uint32 n = uint32(std::min(corners.size(), keys.size()) / 3);
  std::vector<uint32> order;
  order.reserve(n);
  // Predecessor lists (each pair adds at most one entry) and the successors
  // they imply, so that removing a triangle updates the counts directly.
  std::vector<std::vector<uint32>> preds(n), succs(n);
  if (n >= 2) {
    for (uint32 i = 0; i < n; ++i) {
      for (uint32 j = i + 1; j < n; ++j) {
        const Side a = Classify(&corners[i * 3], &keys[i * 3], &corners[j * 3], &keys[j * 3]);
        const Side b = Classify(&corners[j * 3], &keys[j * 3], &corners[i * 3], &keys[i * 3]);
        if (a == kNone || b == kNone) continue;
        if ((a == kFront && (b == kBehind || b == kSpanning)) || (a == kSpanning && b == kBehind)) {
          preds[i].push_back(j);  // j before i
          succs[j].push_back(i);
        } else if ((a == kBehind && (b == kFront || b == kSpanning)) || (a == kSpanning && b == kFront)) {
          preds[j].push_back(i);  // i before j
          succs[i].push_back(j);
        }
      }
    }
  }
  std::vector<uint32> count(n);
  for (uint32 t = 0; t < n; ++t) count[t] = uint32(preds[t].size());
  std::vector<bool> remaining(n, true), candidate(n, false);
  auto take = [&](uint32 x) {
    order.push_back(x);
    remaining[x] = false;
    candidate[x] = false;
    for (uint32 s : succs[x]) --count[s];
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
    for (size_t left = cands.size(); left > 0; --left) {
      uint32 best = 0, bestCount = std::numeric_limits<uint32>::max();
      for (uint32 x : cands) {
        if (!candidate[x]) continue;
        uint32 k = 0;
        for (uint32 p : preds[x]) k += candidate[p] ? 1 : 0;
        if (k < bestCount) bestCount = k, best = x;
      }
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
