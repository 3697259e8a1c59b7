/*
 * Renumbers the vertices used by the groups of each linkage in order of first use and rewrites the
 * linkage's class index lists to match. Build works in two stages: it first computes the new
 * indices and the old vertex behind each new number without touching the container, then writes
 * the results. A linkage that does not fit is marked in the first stage and skipped in the second,
 * so its groups and its class lists stay consistent with each other.
 */
#include "scenegraph/geometry/CompactorBuilder.h"

#include <algorithm>

#include "framework/util/JQLog.h"
#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {
constexpr uint32 kMaxVertices = 65536;
}  // namespace

bool cCompactorBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDCompactorBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

bool cCompactorBuilder::Build(cGeometryDataContainer* container) {
  if (!container) return false;
  cGeometryDataContainer& c = *container;
  const uint32 groups = c.GetGroupCount(), linkages = c.GetLinkageCount();
  // Per group its run of the new index list; per linkage the old vertex of
  // each new number, or nothing when the linkage stays as it was.
  std::vector<sint32> start(groups, -1), count(groups, -1);
  // The new indices of the groups lie one after another here; start and count give a group's
  // piece, and -1 in both means the group keeps its indices.
  std::vector<uint16> fresh;
  std::vector<std::vector<uint16>> oldByNew(linkages);
  std::vector<bool> keep(linkages, false);
  for (uint32 l = 0; l < linkages; ++l) {
    const uint32 n = c.GetLinkageInfo(l).mnVertexCount;
    cGeomGroupIndexList list;
    BuildGroupIndexList(list, container, l, nullptr, kGeomAny);
    if (n > kMaxVertices) {
      keep[l] = true;
      continue;
    }
    std::vector<sint32> remap(n, -1);
    sint32 next = 0;
    const size_t first = fresh.size();
    bool fits = true;
    for (uint32 i = 0; i < list.Count() && fits; ++i) {
      const uint32 g = list.mIndices[i];
      const std::vector<uint16>& indices = c.GetGroupInfo(g).mVertexIndices;
      start[g] = sint32(fresh.size());
      uint32 lo = ~0u, hi = 0;
      for (uint16 x : indices) {
        // An index past the vertex count also gives up the linkage. The limit is tested before a
        // number is handed out, so the last index can still pass it; that is why it is tested
        // again after the loop.
        if (x >= n || next > sint32(kMaxVertices)) {
          fits = false;
          break;
        }
        // The first use takes the next number and later uses find it: within one group, 5, 6, 7,
        // 7, 6, 8 becomes 0, 1, 2, 2, 1, 3.
        if (remap[x] < 0) remap[x] = next++;
        fresh.push_back(uint16(remap[x]));
        lo = std::min<uint32>(lo, x);
        hi = std::max<uint32>(hi, x);
      }
      count[g] = sint32(fresh.size()) - start[g];
      if (mbSplit && lo < hi)
        for (uint32 x = lo; x < hi; ++x) remap[x] = -1;
    }
    if (!fits || next > sint32(kMaxVertices)) {
      // Duplicated vertices would not fit 16-bit numbers: the linkage and
      // its groups stay as they were.
      JQ_LOG("geometry", 1, "CompactorBuilder: linkage %u needs more than %u vertices; left as it was", l,
             kMaxVertices);
      // Groups already renumbered must be taken back too, or they would point into the piece of
      // the list that is cut off next.
      for (uint32 i = 0; i < list.Count(); ++i) start[list.mIndices[i]] = count[list.mIndices[i]] = -1;
      fresh.resize(first);
      keep[l] = true;
      continue;
    }
    uint32 top = 0;
    for (size_t k = first; k < fresh.size(); ++k) top = std::max<uint32>(top, fresh[k]);
    oldByNew[l].assign(size_t(top) + 1, 0);
    for (uint32 i = 0; i < list.Count(); ++i) {
      const uint32 g = list.mIndices[i];
      const std::vector<uint16>& indices = c.GetGroupInfo(g).mVertexIndices;
      // A number used several times is written several times, with the same old vertex.
      for (sint32 k = 0; k < count[g]; ++k) oldByNew[l][fresh[size_t(start[g] + k)]] = indices[size_t(k)];
    }
  }
  // Nothing was renumbered, so the container is left before the first write to it.
  if (fresh.empty()) return true;
  for (uint32 l = 0; l < linkages; ++l) {
    if (keep[l]) continue;
    const std::vector<uint16>& old = oldByNew[l];
    // The three class lists are gathered through the old vertex numbers before the setters below
    // replace what the ranges read.
    std::vector<uint16> lists[3];
    for (uint32 cls = 0; cls < 3; ++cls) {
      const cGeomRange<uint16> range = c.GetLinkageClassIndexRange(l, cls);
      lists[cls].resize(old.size());
      for (size_t k = 0; k < old.size(); ++k) lists[cls][k] = range[old[k]];
    }
    c.SetLinkageVertexCount(l, uint32(old.size()));
    for (uint32 cls = 0; cls < 3; ++cls) c.SetLinkageClassIndices(l, cls, lists[cls].data(), uint32(old.size()));
  }
  for (uint32 g = 0; g < groups; ++g)
    if (count[g] > 0) c.SetGroupVertexIndices(g, fresh.data() + start[g], uint32(count[g]));
  return true;
}

bool cCompactorBuilder::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteBaseBlock(out) && !out.Failed();
}

bool cCompactorBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  // The flag is not in the stream, so it is set here, even when the read then fails.
  mbSplit = true;
  return in.ReadClassDescriptor(header) && ReadBaseBlock(in) && !in.Failed();
}

bool cCompactorBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cCompactorBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
