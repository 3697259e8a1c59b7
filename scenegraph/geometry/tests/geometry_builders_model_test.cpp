// The optimised geometry builder and the alpha sort builder against
// reference models of their own, driven by seeded generated containers.
//
// The optimiser model works on a plain copy of the container's arrays: it
// reads every vertex value through the linkage's class index arrays itself,
// applies the vertex-cache orderings of the graphics layer's index-list
// optimiser (the one outside service the builder relies on) and predicts the
// whole container afterwards: every element (old ones emptied, new per-vertex
// ones appended in order), every linkage and every group. The alpha sort
// model predicts the triangle order of every named group through several
// table entries, linkages and position slots, also past the size at which
// the builder changes how it stores its predecessor sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;
using tBytes = std::vector<uint8>;

// ---- A plain copy of a container's arrays ----

struct ElementState {
  uint32 usage = 0, usageIndex = 0, dataType = 0, cls = 0, itemCount = 0;
  tBytes data;
  tIdx elemIndices;
  bool operator==(const ElementState&) const = default;
};
struct LinkageState {
  uint32 vertexCount = 0;
  tIdx slots;
  std::array<tIdx, 3> cls;
  bool operator==(const LinkageState&) const = default;
};
struct GroupState {
  uint32 type = 0, linkage = 0;
  sint32 flags = 0;
  std::string name;
  tIdx indices;
  bool operator==(const GroupState&) const = default;
};
struct State {
  std::vector<ElementState> elements;
  std::vector<LinkageState> linkages;
  std::vector<GroupState> groups;
};

State Snapshot(const cGeometryDataContainer& c) {
  State s;
  for (uint32 e = 0; e < c.GetElementCount(); ++e) {
    const cGeomElement& x = c.GetElementInfo(e);
    s.elements.push_back({x.mnUsage, x.mnUsageIndex, x.mnDataType, x.mnClass, x.mnItemCount, x.mData, x.mElemIndices});
  }
  for (uint32 l = 0; l < c.GetLinkageCount(); ++l) {
    const cGeomLinkage& x = c.GetLinkageInfo(l);
    EXPECT_EQ(x.mnEltCount, x.mEltArrayIndices.size());
    s.linkages.push_back({x.mnVertexCount, x.mEltArrayIndices, {x.mClassIndices[0], x.mClassIndices[1], x.mClassIndices[2]}});
  }
  for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
    const cGeomGroup& x = c.GetGroupInfo(g);
    EXPECT_EQ(x.mnVertexIndexCount, x.mVertexIndices.size());
    s.groups.push_back({x.mnPrimitiveType, x.mnLinkage, x.mnFlags, x.msName, x.mVertexIndices});
  }
  return s;
}

// Fills a fresh container from a state.
void Load(cGeometryDataContainer& c, const State& s) {
  for (const ElementState& e : s.elements) {
    const uint32 n = c.AddElement(e.usage, e.usageIndex, e.dataType, e.cls);
    c.SetElementData(n, e.itemCount, e.data.data(), uint32(e.data.size()), e.elemIndices.empty() ? nullptr : e.elemIndices.data(),
                     uint32(e.elemIndices.size()));
  }
  for (const LinkageState& l : s.linkages) {
    const uint32 n = c.AddLinkage();
    for (uint16 e : l.slots) c.AddLinkageElement(n, e);
    c.SetLinkageVertexCount(n, l.vertexCount);
    for (uint32 k = 0; k < 3; ++k) c.SetLinkageClassIndices(n, k, l.cls[k].data(), uint32(l.cls[k].size()));
  }
  for (const GroupState& g : s.groups) {
    const uint32 n = c.AddGroup(g.type, g.name.c_str(), g.linkage, g.flags);
    c.SetGroupVertexIndices(n, g.indices.data(), uint32(g.indices.size()));
  }
}

// ---- The optimiser model ----

const uint32 kVertexUsages[] = {kUsagePosition, kUsageNormal,   kUsageTexCoord,  kUsageColor,     kUsageTangent,
                                kUsageBinormal, kUsageWeights,  kUsageBlendIndices, kUsagePosDelta, kUsageNormDelta,
                                kUsageUVDelta,  kUsageColorDelta, kUsageTargetIndices};

bool IsVertexUsage(uint32 usage) { return std::find(std::begin(kVertexUsages), std::end(kVertexUsages), usage) != std::end(kVertexUsages); }

uint32 ValueSize(uint32 dataType) { return dataType < 4 ? 4 * (dataType + 1) : dataType == 4 ? 4 : 0; }

// The device element type a data type becomes: the same for one to four
// floats; four bytes as a packed colour for "col", else as four bytes.
uint32 DeviceType(uint32 usage, uint32 dataType) { return dataType < 4 ? dataType : usage == kUsageColor ? 5 : 4; }
uint32 DeviceTypeSize(uint32 type) { return type < 4 ? 4 * (type + 1) : 4; }

struct ModelPart {
  uint32 group, linkage, lo, hi, primitives, kind;
  sint32 flags;
};

// The value of element `e` at vertex `v` of linkage `l`: through the class
// index array of the element's class (the vertex number itself when that
// array is empty or the element is per-vertex); zeros where there is none.
tBytes ValueAt(const LinkageState& l, const ElementState& e, uint32 v) {
  const uint32 size = ValueSize(e.dataType);
  tBytes out(size, 0);
  uint64 entry = v;
  if (e.cls <= 2 && !l.cls[e.cls].empty()) {
    if (v >= l.cls[e.cls].size()) return out;
    entry = l.cls[e.cls][v];
  }
  if ((entry + 1) * size <= e.data.size()) std::memcpy(out.data(), e.data.data() + entry * size, size);
  return out;
}

// The whole container after the optimiser at `level`.
State ReferenceOptimize(const State& in, sint32 level) {
  State s = in;
  const uint32 nl = uint32(s.linkages.size()), ne = uint32(in.elements.size());
  const auto drawable = [&](const GroupState& g) {
    return (g.type == kGeomLineList || g.type == kGeomTriangleList) && !g.indices.empty() && g.linkage < nl;
  };
  // A slot takes part when it lists an element of a vertex usage and a known
  // data type; its place in the vertex is the device element of its (usage,
  // usage index), whose type is the smallest any such slot asks for. Slots
  // whose values are of another size than that place are not converted.
  const auto converted = [&](const LinkageState& l, uint32 slot) {
    if (l.slots[slot] >= ne) return false;
    const ElementState& e = in.elements[l.slots[slot]];
    if (!IsVertexUsage(e.usage) || e.dataType > 4) return false;
    uint32 type = 99;
    for (uint16 o : l.slots) {
      if (o >= ne) continue;
      const ElementState& x = in.elements[o];
      if (IsVertexUsage(x.usage) && x.dataType <= 4 && x.usage == e.usage && x.usageIndex == e.usageIndex)
        type = std::min(type, DeviceType(x.usage, x.dataType));
    }
    return DeviceTypeSize(type) == ValueSize(e.dataType);
  };
  std::vector<bool> laidOut(nl, false);
  for (uint32 l = 0; l < nl; ++l) {
    const LinkageState& link = s.linkages[l];
    bool used = false;
    for (const GroupState& g : s.groups) used |= drawable(g) && g.linkage == l;
    if (!used || link.vertexCount == 0 || link.vertexCount > 65536) continue;
    // The position must be three floats.
    uint32 posType = 99;
    for (uint16 e : link.slots)
      if (e < ne && in.elements[e].usage == kUsagePosition && in.elements[e].usageIndex == 0 && in.elements[e].dataType <= 4)
        posType = std::min(posType, in.elements[e].dataType);
    laidOut[l] = posType == kGeomFloat3;
  }
  std::vector<ModelPart> parts;
  for (uint32 g = 0; g < s.groups.size(); ++g) {
    const GroupState& group = s.groups[g];
    if (!drawable(group) || !laidOut[group.linkage]) continue;
    const auto [lo, hi] = std::minmax_element(group.indices.begin(), group.indices.end());
    const uint32 n = uint32(group.indices.size());
    parts.push_back({g, group.linkage, *lo, *hi, group.type == kGeomLineList ? n / 2 : n / 3, group.type, group.flags});
  }
  if (parts.empty()) return s;

  // Per linkage and slot, the values of every vertex; slots of one device
  // element share one array (the later slot's values win).
  std::vector<std::vector<std::vector<tBytes>>> values(nl);
  std::vector<std::vector<uint32>> owner(nl);  // slot -> the first slot of its device element
  for (uint32 l = 0; l < nl; ++l) {
    if (!laidOut[l]) continue;
    const LinkageState& link = s.linkages[l];
    values[l].resize(link.slots.size());
    owner[l].resize(link.slots.size());
    for (uint32 p = 0; p < link.slots.size(); ++p) {
      owner[l][p] = p;
      if (!converted(link, p)) continue;
      const ElementState& e = in.elements[link.slots[p]];
      for (uint32 q = 0; q < p; ++q)
        if (converted(link, q) && in.elements[link.slots[q]].usage == e.usage &&
            in.elements[link.slots[q]].usageIndex == e.usageIndex) {
          owner[l][p] = q;
          break;
        }
      std::vector<tBytes>& into = values[l][owner[l][p]];
      into.resize(link.vertexCount);
      for (uint32 v = 0; v < link.vertexCount; ++v) into[v] = ValueAt(link, e, v);
    }
  }

  bool shared = false;
  for (size_t a = 0; a < parts.size(); ++a)
    for (size_t b = a + 1; b < parts.size(); ++b)
      shared |= parts[a].linkage == parts[b].linkage && parts[a].lo <= parts[b].hi && parts[b].lo <= parts[a].hi;
  const sint32 effective = std::min<sint32>(level, shared ? 1 : 2);

  for (const ModelPart& p : parts) {
    GroupState& g = s.groups[p.group];
    tIdx slice = g.indices;
    for (uint16& i : slice) i = uint16(i - p.lo);
    if (p.flags == -1 && effective >= 1 && p.kind == kGeomTriangleList) {
      if (effective == 1) {
        OptimizeIndexList(p.primitives, slice.data());
      } else {
        // The vertices move only when the optimiser orders the part's whole
        // vertex range, i.e. when indices past the last triangle do not
        // widen it.
        tIdx trial = slice;
        const uint32 count = p.hi - p.lo + 1;
        std::vector<sint32> remap(count, -1);
        uint32 outTriangles = 0, outVertices = 0;
        const bool ok = OptimizeIndexListAndVertices(p.primitives, trial.data(), remap.data(), &outTriangles, &outVertices);
        bool whole = false;
        if (ok) {
          const auto [lo, hi] = std::minmax_element(g.indices.begin(), g.indices.begin() + p.primitives * 3);
          whole = *lo == p.lo && *hi == p.hi;
        }
        if (whole) {
          slice = trial;
          for (std::vector<tBytes>& column : values[p.linkage]) {
            if (column.empty()) continue;
            const std::vector<tBytes> old = column;
            for (uint32 i = 0; i < count; ++i) column[p.lo + i] = old[p.lo + uint32(remap[i])];
          }
        }
      }
    }
    const uint32 keep = p.primitives * (p.kind == kGeomLineList ? 2 : 3);
    g.indices.assign(slice.begin(), slice.begin() + keep);
    for (uint16& i : g.indices) i = uint16(i + p.lo);
  }

  std::vector<bool> written(nl, false);
  std::vector<uint16> replaced;
  for (const ModelPart& p : parts) {
    if (written[p.linkage]) continue;
    written[p.linkage] = true;
    LinkageState& link = s.linkages[p.linkage];
    for (tIdx& a : link.cls) a.clear();
    for (uint32 slot = 0; slot < link.slots.size(); ++slot) {
      if (!converted(in.linkages[p.linkage], slot)) continue;
      const ElementState& old = in.elements[link.slots[slot]];
      ElementState fresh{old.usage, old.usageIndex, old.dataType, kGeomClassVertex, link.vertexCount, {}, {}};
      for (const tBytes& v : values[p.linkage][owner[p.linkage][slot]]) fresh.data.insert(fresh.data.end(), v.begin(), v.end());
      replaced.push_back(link.slots[slot]);
      link.slots[slot] = uint16(s.elements.size());
      s.elements.push_back(std::move(fresh));
    }
  }
  // The replaced elements are emptied unless a linkage that was not
  // rewritten still lists them.
  for (uint16 e : replaced) {
    bool listed = false;
    for (const LinkageState& l : s.linkages) listed |= std::find(l.slots.begin(), l.slots.end(), e) != l.slots.end();
    if (listed) continue;
    s.elements[e].itemCount = 0, s.elements[e].data.clear(), s.elements[e].elemIndices.clear();
  }
  return s;
}

void ExpectSameState(const State& got, const State& want) {
  ASSERT_EQ(got.elements.size(), want.elements.size());
  for (size_t e = 0; e < want.elements.size(); ++e) EXPECT_TRUE(got.elements[e] == want.elements[e]) << "element " << e;
  ASSERT_EQ(got.linkages.size(), want.linkages.size());
  for (size_t l = 0; l < want.linkages.size(); ++l) EXPECT_TRUE(got.linkages[l] == want.linkages[l]) << "linkage " << l;
  ASSERT_EQ(got.groups.size(), want.groups.size());
  for (size_t g = 0; g < want.groups.size(); ++g) EXPECT_EQ(got.groups[g].indices, want.groups[g].indices) << "group " << g;
  for (size_t g = 0; g < want.groups.size(); ++g) EXPECT_TRUE(got.groups[g] == want.groups[g]) << "group " << g;
}

// The triangles (or lines) of a group as the bytes of their corners' values
// in the chosen slots, read through the linkage by the container's own
// access: the same multiset before and after, whatever the order.
std::multiset<tBytes> DrawnPrimitives(cGeometryDataContainer& c, uint32 g, const std::vector<bool>& slotsToRead) {
  const cGeomGroup& group = c.GetGroupInfo(g);
  const uint32 corners = group.mnPrimitiveType == kGeomLineList ? 2 : 3;
  const cGeomLinkage& l = c.GetLinkageInfo(group.mnLinkage);
  std::vector<std::vector<tBytes>> slots;
  for (uint32 p = 0; p < l.mEltArrayIndices.size(); ++p) {
    cGeomElementDescriptor d;
    GetGeometryElement(d, &c, group.mnLinkage, p);
    if (d.mnIndex < 0 || p >= slotsToRead.size() || !slotsToRead[p]) continue;
    std::vector<tBytes> column;
    const auto read = [&](auto range) {
      for (uint32 v = 0; v < l.mnVertexCount; ++v) {
        const auto x = range.mBegin->GetAt(sint32(v));
        tBytes b(sizeof x);
        std::memcpy(b.data(), &x, sizeof x);
        column.push_back(b);
      }
    };
    if (d.mnDataType == 0) { cGeomElementRange1 r; MakeElementRange1(r, &c, group.mnLinkage, p); read(r); }
    if (d.mnDataType == 1) { cGeomElementRange2 r; MakeElementRange2(r, &c, group.mnLinkage, p); read(r); }
    if (d.mnDataType == 2) { cGeomElementRange3 r; MakeElementRange3(r, &c, group.mnLinkage, p); read(r); }
    if (d.mnDataType == 3) { cGeomElementRange4 r; MakeElementRange4(r, &c, group.mnLinkage, p); read(r); }
    if (d.mnDataType == 4) { cGeomElementRange5 r; MakeElementRange5(r, &c, group.mnLinkage, p); read(r); }
    if (!column.empty()) slots.push_back(std::move(column));
  }
  std::multiset<tBytes> out;
  for (size_t k = 0; k + corners <= group.mVertexIndices.size(); k += corners) {
    tBytes prim;
    for (uint32 i = 0; i < corners; ++i)
      for (const auto& column : slots) {
        const uint16 v = group.mVertexIndices[k + i];
        const tBytes& x = v < column.size() ? column[v] : tBytes{};
        prim.insert(prim.end(), x.begin(), x.end());
      }
    out.insert(prim);
  }
  return out;
}

// ---- Generated containers ----

struct ElementKind {
  uint32 usage, usageIndex, dataType;
  double chance;
};
const ElementKind kKinds[] = {
    {kUsageNormal, 0, kGeomFloat3, 0.6},   {kUsageTexCoord, 0, kGeomFloat2, 0.6}, {kUsageTexCoord, 1, kGeomFloat2, 0.2},
    {kUsageTexCoord, 2, kGeomUint32, 0.05}, {kUsageColor, 0, kGeomUint32, 0.4},   {kUsageColor, 1, kGeomFloat4, 0.1},
    {kUsageTangent, 0, kGeomFloat3, 0.2},  {kUsageBinormal, 0, kGeomFloat3, 0.1}, {kUsageWeights, 0, kGeomFloat3, 0.3},
    {kUsageBlendIndices, 0, kGeomUint32, 0.3}, {kUsagePosDelta, 0, kGeomFloat3, 0.15}, {kUsageNormDelta, 0, kGeomFloat3, 0.1},
    {kUsageUVDelta, 0, kGeomFloat2, 0.1},  {kUsageColorDelta, 0, kGeomFloat4, 0.05}, {kUsageTargetIndices, 0, kGeomUint32, 0.1},
    {kUsageBoneWeight, 0, kGeomFloat1, 0.2}, {kUsageMorphPositionDelta, 0, kGeomFloat3, 0.05},
};

class Generator {
 public:
  explicit Generator(uint32 seed) : rng(seed) {}
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
  uint32 Below(uint32 n) { return n ? uint32(rng() % n) : 0; }

  // One element's data: `entries` values of its data type (finite floats,
  // any 32-bit word).
  tBytes Data(uint32 dataType, uint32 entries) {
    tBytes out;
    for (uint32 k = 0; k < entries * (dataType < 4 ? dataType + 1 : 1); ++k) {
      uint32 word = dataType == 4 ? uint32(rng()) : 0;
      if (dataType != 4) {
        const float f = float(int(Below(20001)) - 10000) / 64.0f;
        std::memcpy(&word, &f, 4);
      }
      out.insert(out.end(), {uint8(word), uint8(word >> 8), uint8(word >> 16), uint8(word >> 24)});
    }
    return out;
  }

  uint32 VertexCount(bool big) {
    if (big) return Chance(0.5) ? 65536 : 50000 + Below(15000);
    const uint32 pick = Below(20);
    if (pick == 0) return 0;
    if (pick == 1) return 1 + Below(3);
    if (pick < 12) return 4 + Below(60);
    return 64 + Below(400);
  }

  // A linkage and its elements; the position is three floats of usage
  // index 0 most of the time.
  void AddLinkage(State& s, uint32 vertices) {
    LinkageState l;
    l.vertexCount = vertices;
    std::vector<ElementKind> kinds;
    const uint32 pos = Below(20);
    if (pos < 17) kinds.push_back({kUsagePosition, 0, kGeomFloat3, 1});
    if (pos == 17) kinds.push_back({kUsagePosition, 0, kGeomFloat4, 1});
    if (pos == 18) kinds.push_back({kUsagePosition, 1, kGeomFloat3, 1});
    for (const ElementKind& k : kKinds)
      if (Chance(k.chance)) kinds.push_back(k);
    if (Chance(0.05)) kinds.push_back(kinds[Below(uint32(kinds.size()))]);  // the same usage twice
    std::shuffle(kinds.begin(), kinds.end(), rng);
    // Class index arrays: empty (vertex numbers) or one entry per vertex,
    // now and then shorter than the vertices.
    for (uint32 k = 0; k < 3; ++k) {
      if (vertices == 0 || Chance(0.4)) continue;
      const uint32 n = Chance(0.1) ? Below(vertices) : vertices;
      const uint32 entries = 1 + Below(vertices + 2);
      for (uint32 v = 0; v < n; ++v) l.cls[k].push_back(uint16(Chance(0.02) ? entries + Below(5) : Below(entries)));
    }
    for (const ElementKind& k : kinds) {
      ElementState e{k.usage, k.usageIndex, k.dataType, Below(4), 0, {}, {}};
      uint32 entries = e.cls == 3 || l.cls[e.cls].empty() ? vertices : 1 + Below(vertices + 2);
      if (Chance(0.1)) entries = Below(entries + 1);  // fewer values than vertices
      e.itemCount = entries;
      e.data = Data(k.dataType, entries);
      l.slots.push_back(uint16(s.elements.size()));
      s.elements.push_back(std::move(e));
    }
    if (Chance(0.03)) l.slots.insert(l.slots.begin() + Below(uint32(l.slots.size()) + 1), 60000);  // lists no element
    if (!s.linkages.empty() && Chance(0.15)) {  // an element of an earlier linkage listed here too
      const LinkageState& other = s.linkages[Below(uint32(s.linkages.size()))];
      if (!other.slots.empty()) l.slots.push_back(other.slots[Below(uint32(other.slots.size()))]);
    }
    s.linkages.push_back(std::move(l));
  }

  // Indices of `count` primitives of `corners` corners inside [lo, hi],
  // with degenerate and repeated primitives now and then, and `extra`
  // trailing indices.
  tIdx Indices(uint32 count, uint32 corners, uint32 lo, uint32 hi, uint32 extra, uint32 vertices = 0) {
    if (vertices == 0) vertices = hi + 1;
    tIdx out;
    const uint32 width = hi - lo + 1;
    // Neighbouring vertices make primitives that share corners.
    for (uint32 t = 0; t < count; ++t) {
      if (t > 0 && Chance(0.03)) {
        out.insert(out.end(), out.end() - corners, out.end());
        continue;
      }
      const uint32 a = lo + Below(width);
      for (uint32 i = 0; i < corners; ++i) {
        uint32 v = Chance(0.3) ? lo + Below(width) : std::min(hi, a + Below(4));
        if (i > 0 && Chance(0.05)) v = out.back();
        out.push_back(uint16(v));
      }
    }
    if (!out.empty() && count > 2) out[0] = uint16(lo), out[out.size() - 1] = uint16(hi);
    // Trailing indices inside the range, or now and then anywhere in the
    // linkage (they widen the group's range past its primitives').
    for (uint32 k = 0; k < extra; ++k) out.push_back(uint16(Chance(0.3) ? Below(vertices) : lo + Below(width)));
    return out;
  }

  State Container(bool big) {
    State s;
    const uint32 linkages = 1 + Below(3);
    for (uint32 l = 0; l < linkages; ++l) AddLinkage(s, VertexCount(big && l == 0));
    const uint32 groups = Below(6);
    for (uint32 g = 0; g < groups; ++g) {
      GroupState group;
      group.linkage = Below(linkages);
      const uint32 type = Below(20);
      group.type = type < 14 ? uint32(kGeomTriangleList) : type < 17 ? uint32(kGeomLineList) : type < 19 ? 1u : 3u;
      group.flags = Chance(0.8) ? -1 : sint32(Below(5)) - 1;
      group.name = "group" + std::to_string(g);
      const uint32 vertices = s.linkages[group.linkage].vertexCount;
      const uint32 corners = group.type == kGeomLineList ? 2 : 3;
      // A vertex range: the whole linkage, or a slice (disjoint from the
      // other groups' slices when the linkage is cut into pieces).
      uint32 lo = 0, hi = vertices ? vertices - 1 : 0;
      if (vertices > 8 && Chance(0.6)) {
        const uint32 pieces = 6, piece = vertices / pieces;
        const uint32 k = Below(pieces);
        lo = k * piece, hi = k * piece + piece - 1;
      }
      uint32 count = Below(20) == 0 ? 0 : Below(10) == 0 ? 1 + Below(4) : 4 + Below(200);
      if (big && Below(4) == 0) count = 50001;
      if (big && Chance(0.5)) lo = hi > 200 ? hi - 200 : 0;
      group.indices = Indices(count, corners, lo, hi, Chance(0.2) ? 1 + Below(corners - 1) : 0, vertices);
      s.groups.push_back(std::move(group));
    }
    return s;
  }

  std::mt19937 rng;
};

class BuilderModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  static cJQRefPtr<cGeometryDataContainer> Fresh() {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    return c;
  }
  // A new container holding `s`, as the optimizing builder leaves it at its
  // default level.
  static State OptimizedAtDefaultLevel(const State& s) {
    cJQRefPtr<cGeometryDataContainer> c = Fresh();
    Load(*c, s);
    cJQRefPtr<cOptimizedGeometryBuilder> b;
    b.Attach(new cOptimizedGeometryBuilder());
    b->Build(c.get());
    return Snapshot(*c);
  }
};

// Seeded containers (one to three linkages of every vertex layout, 0 to 5
// groups of every primitive type and flags word, whole or sliced vertex
// ranges, trailing, degenerate and repeated primitives, class index arrays
// shorter than the vertices, elements with fewer values than vertices,
// slots listing no element, elements listed by two linkages, linkages of
// 65536 and over 50000 vertices) at every level: the container afterwards
// is the model's, and every group draws the same primitives.
TEST_F(BuilderModels, OptimizerMatchesTheModel) {
  Generator gen(1320);
  const sint32 levels[] = {-1, 0, 1, 2, 2, 2, 3};
  uint32 reordered = 0, big = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const bool large = round % 40 == 39;
    big += large;
    const State in = gen.Container(large);
    const sint32 level = levels[gen.Below(7)];
    SCOPED_TRACE(level);
    cJQRefPtr<cGeometryDataContainer> c = Fresh();
    Load(*c, in);
    const State want = ReferenceOptimize(in, level);
    // The slots compared: in a rewritten linkage those converted (of slots
    // that name one usage twice only the last one's values survive, and an
    // element left as it is is now read by vertex number), in the others
    // every slot that lists a vertex usage.
    std::vector<std::vector<bool>> slots(in.linkages.size());
    for (size_t l = 0; l < in.linkages.size(); ++l) {
      const tIdx& was = in.linkages[l].slots;
      const tIdx& now = want.linkages[l].slots;
      const bool rewritten = was != now;
      for (size_t p = 0; p < was.size(); ++p) {
        bool read = was[p] < in.elements.size() && IsVertexUsage(in.elements[was[p]].usage);
        if (rewritten && read) {
          read = now[p] != was[p];
          for (size_t q = p + 1; q < was.size(); ++q)
            read &= !(was[q] < in.elements.size() && in.elements[was[q]].usage == in.elements[was[p]].usage &&
                      in.elements[was[q]].usageIndex == in.elements[was[p]].usageIndex);
        }
        slots[l].push_back(read);
      }
    }
    std::vector<std::multiset<tBytes>> drawn;
    for (uint32 g = 0; g < c->GetGroupCount(); ++g)
      drawn.push_back(in.groups[g].type != 1 && in.groups[g].type != 3 ? DrawnPrimitives(*c, g, slots[in.groups[g].linkage])
                                                                        : std::multiset<tBytes>{});
    cJQRefPtr<cOptimizedGeometryBuilder> b;
    b.Attach(new cOptimizedGeometryBuilder());
    b->SetOptimizationLevel(level);
    b->Build(c.get());
    ExpectSameState(Snapshot(*c), want);
    for (uint32 g = 0; g < c->GetGroupCount(); ++g) {
      if (in.groups[g].type == 1 || in.groups[g].type == 3) continue;
      const std::multiset<tBytes> after = DrawnPrimitives(*c, g, slots[in.groups[g].linkage]);
      EXPECT_EQ(after.size(), drawn[g].size()) << g;
      EXPECT_TRUE(after == drawn[g]) << "group " << g << " draws other primitives";
      const tIdx& out = want.groups[g].indices;
      reordered += out.size() <= in.groups[g].indices.size() &&
                   !std::equal(out.begin(), out.end(), in.groups[g].indices.begin());
    }
    if (HasFatalFailure() || HasFailure()) break;  // one round's report is enough
  }
  EXPECT_GT(reordered, 100u);
  EXPECT_GT(big, 5u);
}

// ---- The alpha sort model ----

enum Side { kNoSide, kInFront, kBehind, kSpanning };

// Triangle a against the plane of triangle b (corners as nine floats each):
// N = (P0 - P2) x (P1 - P2), D = -(N . P2); corners whose key is one of b's
// are left out; exact comparisons.
Side PlaneSide(const float* a, const uint32* ka, const float* b, const uint32* kb) {
  const float u[3] = {b[0] - b[6], b[1] - b[7], b[2] - b[8]}, w[3] = {b[3] - b[6], b[4] - b[7], b[5] - b[8]};
  const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const float d = -(n[0] * b[6] + n[1] * b[7] + n[2] * b[8]);
  bool front = false, behind = false;
  for (int k = 0; k < 3; ++k) {
    if (ka[k] == kb[0] || ka[k] == kb[1] || ka[k] == kb[2]) continue;
    const float s = n[0] * a[3 * k] + n[1] * a[3 * k + 1] + n[2] * a[3 * k + 2] + d;
    front |= s > 0, behind |= s < 0;
  }
  return front && behind ? kSpanning : front ? kInFront : behind ? kBehind : kNoSide;
}

// The order of the triangles: predecessor sets from the table of plane
// sides, then repeatedly the lowest triangle with no remaining predecessor,
// or, when every remaining one has some, the candidates with the fewest,
// each time the first with the fewest other candidates among its
// predecessors.
std::vector<uint32> ReferenceAlphaOrder(const std::vector<float>& corners, const std::vector<uint32>& keys) {
  const uint32 n = uint32(keys.size() / 3);
  std::vector<std::map<uint32, bool>> preds(n);
  std::vector<std::vector<uint32>> succs(n);
  const auto before = [&](uint32 x, uint32 y) { preds[y][x] = true, succs[x].push_back(y); };
  // Triangles that both lie in the plane z = 0 are on no side of each
  // other (every plane test gives 0); a large floor of them costs nothing.
  std::vector<bool> floor(n);
  for (uint32 t = 0; t < n; ++t) floor[t] = corners[9 * t + 2] == 0 && corners[9 * t + 5] == 0 && corners[9 * t + 8] == 0;
  for (uint32 i = 0; i < n; ++i)
    for (uint32 j = i + 1; j < n; ++j) {
      if (floor[i] && floor[j]) continue;
      const Side a = PlaneSide(&corners[9 * i], &keys[3 * i], &corners[9 * j], &keys[3 * j]);
      const Side b = PlaneSide(&corners[9 * j], &keys[3 * j], &corners[9 * i], &keys[3 * i]);
      if ((a == kInFront && (b == kBehind || b == kSpanning)) || (a == kSpanning && b == kBehind)) before(j, i);
      if ((a == kBehind && (b == kInFront || b == kSpanning)) || (a == kSpanning && b == kInFront)) before(i, j);
    }
  std::vector<uint8> remaining(n, 1);
  std::vector<uint32> left(n), order;
  std::set<uint32> free;  // remaining triangles without remaining predecessors
  for (uint32 t = 0; t < n; ++t) {
    left[t] = uint32(preds[t].size());
    if (left[t] == 0) free.insert(t);
  }
  const auto remove = [&](uint32 x) {
    order.push_back(x);
    remaining[x] = 0;
    free.erase(x);
    for (uint32 y : succs[x])
      if (--left[y] == 0 && remaining[y]) free.insert(y);
  };
  while (order.size() < n) {
    if (!free.empty()) {
      remove(*free.begin());
      continue;
    }
    uint32 m = ~0u;
    for (uint32 t = 0; t < n; ++t)
      if (remaining[t]) m = std::min(m, left[t]);
    std::vector<uint8> candidate(n, 0);
    std::vector<uint32> candidates;  // ascending
    for (uint32 t = 0; t < n; ++t)
      if (remaining[t] && left[t] == m) candidate[t] = 1, candidates.push_back(t);
    // Per candidate: the other candidates among its predecessors.
    std::vector<uint32> among(n, 0);
    for (uint32 x : candidates)
      for (const auto& [p, unused] : preds[x]) among[x] += candidate[p];
    while (!candidates.empty()) {
      size_t best = 0;
      for (size_t c = 1; c < candidates.size(); ++c)
        if (among[candidates[c]] < among[candidates[best]]) best = c;
      const uint32 x = candidates[best];
      candidate[x] = 0;
      for (uint32 y : succs[x]) among[y] -= candidate[y];
      remove(x);
      candidates.erase(candidates.begin() + sint64(best));
    }
  }
  return order;
}

// The container after the alpha sort builder with `table`: each triangle
// list named (without regard to case) by an entry, whose linkage lists a
// three-float position of usage index 0, is ordered through the first such
// slot and the linkage's position class and stamped with the entry's value.
State ReferenceAlphaSort(const State& in, const std::map<std::string, sint32, cNoCaseLess>& table) {
  State s = in;
  for (GroupState& g : s.groups) {
    const auto entry = table.find(g.name);
    if (entry == table.end() || g.type != kGeomTriangleList || g.linkage >= s.linkages.size()) continue;
    const LinkageState& l = s.linkages[g.linkage];
    const ElementState* pos = nullptr;
    for (uint16 e : l.slots)
      if (!pos && e < s.elements.size() && s.elements[e].usage == kUsagePosition && s.elements[e].usageIndex == 0 &&
          s.elements[e].dataType == kGeomFloat3)
        pos = &s.elements[e];
    if (!pos) continue;
    const uint32 n = uint32(g.indices.size() / 3);
    std::vector<float> corners;
    std::vector<uint32> keys;
    for (uint32 k = 0; k < 3 * n; ++k) {
      const uint16 v = g.indices[k];
      const uint32 key = l.cls[0].empty() ? (v < l.vertexCount ? v : 0) : (v < l.cls[0].size() ? l.cls[0][v] : 0);
      keys.push_back(key);
      for (uint32 a = 0; a < 3; ++a) {
        float f = 0;
        if ((size_t(key) + 1) * 12 <= pos->data.size()) std::memcpy(&f, pos->data.data() + size_t(key) * 12 + 4 * a, 4);
        corners.push_back(f);
      }
    }
    tIdx sorted;
    for (uint32 t : ReferenceAlphaOrder(corners, keys)) sorted.insert(sorted.end(), g.indices.begin() + 3 * t, g.indices.begin() + 3 * t + 3);
    g.indices = sorted;
    g.flags = entry->second;
  }
  return s;
}

// Positions on a small integer grid (every plane test exact: coplanar,
// touching and degenerate triangles are common), or, when `free`, anywhere
// (then a triangle's own corners need not test 0 against its plane), as
// float3 elements.
tBytes GridPositions(Generator& gen, uint32 count, uint32 spread, bool free = false) {
  tBytes out;
  for (uint32 k = 0; k < count * 3; ++k) {
    float f = float(int(gen.Below(2 * spread + 1)) - int(spread));
    if (free) f = f * 0.37f + float(gen.Below(100000)) / 70001.0f;
    uint8 b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// Seeded containers: one to three linkages whose three-float position of
// usage index 0 sits at any slot (after a four-float or other-index decoy,
// or missing), listed through a position class array or by vertex number,
// the array now and then shorter than the vertices and its entries past the
// positions; groups of table names in any letter case, of other names, line
// lists, and triangle lists of 0 to 40 triangles with trailing indices; the
// table's entries in any case. The container afterwards is the model's.
TEST_F(BuilderModels, AlphaSortMatchesTheModel) {
  Generator gen(1321);
  const char* names[] = {"glass", "GLASS", "Glass", "water", "hair", "Hair", "skin"};
  uint32 sorted = 0, changed = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    State in;
    const uint32 linkages = 1 + gen.Below(3);
    for (uint32 l = 0; l < linkages; ++l) {
      LinkageState link;
      const uint32 positions = 3 + gen.Below(14);
      link.vertexCount = positions + gen.Below(6);
      const uint32 shape = gen.Below(10);
      if (shape == 0 || gen.Chance(0.3)) {  // decoys before the position
        link.slots.push_back(uint16(in.elements.size()));
        const uint32 dt = gen.Chance(0.5) ? kGeomFloat4 : kGeomFloat3;
        in.elements.push_back({kUsagePosition, dt == kGeomFloat4 ? 0u : 1u, dt, 0, positions, GridPositions(gen, positions, 3), {}});
        if (dt == kGeomFloat4) in.elements.back().data.resize(positions * 16);
      }
      if (gen.Chance(0.4)) {
        link.slots.push_back(uint16(in.elements.size()));
        in.elements.push_back({kUsageNormal, 0, kGeomFloat3, 3, link.vertexCount, GridPositions(gen, link.vertexCount, 1), {}});
      }
      if (shape != 1) {
        link.slots.push_back(uint16(in.elements.size()));
        in.elements.push_back({kUsagePosition, 0, kGeomFloat3, gen.Chance(0.2) ? 3u : 0u, positions,
                               GridPositions(gen, positions, gen.Chance(0.5) ? 2 : 4, round % 3 == 2), {}});
      }
      if (gen.Chance(0.8)) {
        const uint32 entries = gen.Chance(0.1) ? gen.Below(link.vertexCount) : link.vertexCount;
        for (uint32 v = 0; v < entries; ++v)
          link.cls[0].push_back(uint16(v < positions && gen.Chance(0.7) ? v : gen.Below(positions + (gen.Chance(0.05) ? 3 : 0))));
      }
      in.linkages.push_back(std::move(link));
    }
    const uint32 groups = 1 + gen.Below(5);
    for (uint32 g = 0; g < groups; ++g) {
      GroupState group;
      group.linkage = gen.Below(linkages);
      group.type = gen.Chance(0.85) ? kGeomTriangleList : kGeomLineList;
      group.flags = gen.Chance(0.7) ? -1 : sint32(gen.Below(9)) - 4;
      group.name = names[gen.Below(7)];
      const uint32 vertices = in.linkages[group.linkage].vertexCount;
      const uint32 triangles = gen.Chance(0.1) ? gen.Below(2) : 2 + gen.Below(39);
      for (uint32 k = 0; k < 3 * triangles + (gen.Chance(0.2) ? 1 + gen.Below(2) : 0); ++k)
        group.indices.push_back(uint16(gen.Below(vertices)));
      in.groups.push_back(std::move(group));
    }
    cJQRefPtr<cAlphaSortBuilder> b;
    b.Attach(new cAlphaSortBuilder());
    const uint32 entries = 1 + gen.Below(3);
    for (uint32 e = 0; e < entries; ++e) b->SetAlphaSortGroup(names[gen.Below(7)], sint32(gen.Below(7)) - 1);
    const State want = ReferenceAlphaSort(in, b->GetTable());
    cJQRefPtr<cGeometryDataContainer> c = Fresh();
    Load(*c, in);
    b->Build(c.get());
    ExpectSameState(Snapshot(*c), want);
    for (size_t g = 0; g < want.groups.size(); ++g) {
      sorted += want.groups[g].flags != in.groups[g].flags;
      changed += want.groups[g].indices.size() == in.groups[g].indices.size() && want.groups[g].indices != in.groups[g].indices;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(sorted, 100u);
  EXPECT_GT(changed, 100u);
}

// A group of more triangles than the builder keeps its predecessor sets as
// bit rows for: a floor of coplanar triangles (no constraints among them),
// raised and tilted ones above and below it, and a few that cut through
// each other (cycles).
TEST_F(BuilderModels, AlphaSortOfALargeGroupMatchesTheModel) {
  Generator gen(77);
  const uint32 triangles = 16400;
  std::vector<float> pos;
  tIdx indices;
  for (uint32 t = 0; t < triangles; ++t) {
    const bool floor = t % 400 != 7 && t % 1000 != 3;
    for (int k = 0; k < 3; ++k) {
      pos.push_back(float(int(gen.Below(201)) - 100));
      pos.push_back(float(int(gen.Below(201)) - 100));
      pos.push_back(floor ? 0.0f : float(int(gen.Below(9)) - 4));
      indices.push_back(uint16(3 * t + uint32(k)));
    }
  }
  State in;
  in.elements.push_back({kUsagePosition, 0, kGeomFloat3, 3, 3 * triangles, {}, {}});
  in.elements[0].data.resize(pos.size() * 4);
  std::memcpy(in.elements[0].data.data(), pos.data(), pos.size() * 4);
  LinkageState l;
  l.vertexCount = 3 * triangles;
  l.slots = {0};
  in.linkages.push_back(l);
  in.groups.push_back({kGeomTriangleList, 0, -1, "glass", indices});
  cJQRefPtr<cAlphaSortBuilder> b;
  b.Attach(new cAlphaSortBuilder());
  b->SetAlphaSortGroup("glass", 1);
  const State want = ReferenceAlphaSort(in, b->GetTable());
  ASSERT_NE(want.groups[0].indices, indices);
  cJQRefPtr<cGeometryDataContainer> c = Fresh();
  Load(*c, in);
  b->Build(c.get());
  ExpectSameState(Snapshot(*c), want);
}

// An element that a rewritten linkage shares with a linkage the builder
// leaves alone keeps its data there; one that only rewritten linkages list
// is emptied.
TEST_F(BuilderModels, ReplacedElementsStillListedKeepTheirData) {
  const struct {
    const char* what;
    uint32 otherGroupType;  // 99: no group
    bool otherHasPosition, emptied;
  } cases[] = {
      {"drawn by a group of another primitive type", 1, true, false},
      {"drawn by no group", 99, true, false},
      {"without a three-float position", kGeomTriangleList, false, false},
      {"rewritten too", kGeomTriangleList, true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Generator gen(5);
    State s;
    const tBytes pos = gen.Data(kGeomFloat3, 8), norm = gen.Data(kGeomFloat3, 8);
    s.elements.push_back({kUsagePosition, 0, kGeomFloat3, 0, 8, pos, {}});
    s.elements.push_back({kUsageNormal, 0, kGeomFloat3, 0, 8, norm, {}});
    s.elements.push_back({kUsagePosition, 0, kGeomFloat4, 0, 8, gen.Data(kGeomFloat4, 8), {}});
    s.linkages.push_back({8, {0, 1}, {}});
    s.linkages.push_back({8, {uint16(k.otherHasPosition ? 0 : 2), 1}, {}});
    const tIdx tri = {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 0, 1, 3, 5};
    s.groups.push_back({kGeomTriangleList, 0, -1, "a", tri});
    if (k.otherGroupType != 99) s.groups.push_back({k.otherGroupType, 1, -1, "b", tri});
    const State after = OptimizedAtDefaultLevel(s);
    EXPECT_NE(after.linkages[0].slots[1], 1u);
    if (k.emptied) {
      EXPECT_TRUE(after.elements[1].data.empty());
      EXPECT_NE(after.linkages[1].slots[1], 1u);
    } else {
      EXPECT_EQ(after.linkages[1].slots, s.linkages[1].slots);
      EXPECT_EQ(after.elements[1].data, norm);
      EXPECT_EQ(after.elements[0].data.empty(), !k.otherHasPosition);
    }
    ExpectSameState(after, ReferenceOptimize(s, 2));
  }
}

// A group whose indices run past its linkage's vertices (reaching into the
// next linkage's place in the vertex buffers, or past their end when its
// linkage is the last) moves no vertices at level 2: the other linkage's
// vertices stay where they were, and the group keeps its order.
TEST_F(BuilderModels, IndicesPastTheLinkageMoveNoVertices) {
  for (bool smallFirst : {true, false}) {
    SCOPED_TRACE(smallFirst);
    Generator gen(5);
    State s;
    // A linkage of 5 vertices drawn through indices 0 .. 9, and one of 100
    // vertices drawn through 50 .. 99.
    const uint32 small = smallFirst ? 0 : 1, large = 1 - small;
    s.linkages.resize(2);
    for (uint32 l : {small, large}) {
      const uint32 n = l == small ? 5 : 100;
      s.linkages[l] = {n, {uint16(l)}, {}};
      s.elements.push_back({kUsagePosition, 0, kGeomFloat3, 3, n, gen.Data(kGeomFloat3, n), {}});
    }
    if (!smallFirst) std::swap(s.elements[0], s.elements[1]);
    s.groups.push_back({kGeomTriangleList, small, -1, "a", gen.Indices(30, 3, 0, 9, 0)});
    s.groups.push_back({kGeomTriangleList, large, -1, "b", gen.Indices(30, 3, 50, 99, 0)});
    const State after = OptimizedAtDefaultLevel(s);
    const tBytes& was = s.elements[large].data;
    const tBytes& now = after.elements[after.linkages[large].slots[0]].data;
    ASSERT_EQ(now.size(), was.size());
    EXPECT_TRUE(std::equal(was.begin(), was.begin() + 50 * 12, now.begin())) << "vertices 0 .. 49 of the large linkage moved";
    EXPECT_NE(after.groups[1].indices, s.groups[1].indices) << "the large linkage's group is still ordered";
    EXPECT_EQ(after.elements[after.linkages[small].slots[0]].data, s.elements[small].data);
    EXPECT_EQ(after.groups[0].indices, s.groups[0].indices);
  }
}

}  // namespace
