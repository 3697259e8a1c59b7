// The geometry node's device build against a model of it written independently: seeded
// containers (linkages with every vertex usage and data type, class index arrays, groups of
// every primitive type, empty groups and linkages, bone palettes, transforms, the normal
// visualisation) are built on the headless device, the vertex and index buffers are read back
// and compared byte for byte with the model's, and every part record, linkage record, bound
// and count is compared with what the model expects. The screen grid's vertices and indices
// are compared exactly with a model for seeded grid and target sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/tests/geometry_device_support.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/ScreenGridGeometry.h"

namespace {

using tBytes = std::vector<uint8>;

// The two usage lists decide everything about placement in the model: a usage in this one goes to
// stream 0, a usage in the next goes to stream 1, and a usage in neither gets no place in the
// vertex. No usage may stand in both, since Stream1 alone picks the stream.
const uint32 kStream0Usages[] = {kUsagePosition, kUsageNormal, kUsageTexCoord,
                                 kUsageColor,    kUsageTangent, kUsageBinormal};
const uint32 kStream1Usages[] = {kUsageWeights,  kUsageBlendIndices, kUsagePosDelta,    kUsageNormDelta,
                                 kUsageUVDelta,  kUsageColorDelta,   kUsageTargetIndices};

bool InList(const uint32* b, const uint32* e, uint32 u) { return std::find(b, e, u) != e; }
bool Stream1(uint32 u) { return InList(std::begin(kStream1Usages), std::end(kStream1Usages), u); }
bool Named(uint32 u) { return Stream1(u) || InList(std::begin(kStream0Usages), std::end(kStream0Usages), u); }
// Data types 0 to 3 are one to four floats, so type 2 takes 4 * (2 + 1) = 12 bytes. Everything
// else counts as one 4-byte word, including type 9, which the model never places but which still
// needs a size to fill and load its data.
uint32 EntrySize(uint32 dataType) { return dataType < 4 ? 4 * (dataType + 1) : 4; }

// One element as the generator made it.
struct GenElement {
  // The usage and its index together name an element inside a linkage, while elementClass picks
  // which of the linkage's class index arrays leads to its entries. Class 3 has no such array and
  // is read by vertex number.
  uint32 usage, usageIndex, dataType, elementClass;
  tBytes data;  // entries of EntrySize(dataType) bytes
};

struct GenLinkage {
  uint32 vertexCount = 0;
  // Numbers into GenContainer::elements, in the order the linkage lists them. An empty
  // classIndices list means that the class is read by vertex number directly.
  std::vector<uint32> elements;
  std::vector<uint16> classIndices[3];
};

struct GenGroup {
  // The linkage is a number into GenContainer::linkages, and indices count vertices of that
  // linkage. A value in bones names a transform and may lie past the last one, a case both the
  // build and the model have to settle.
  uint32 type, linkage;
  sint32 flags;
  std::string name;
  std::vector<uint16> indices, bones;
};

struct GenContainer {
  std::vector<GenElement> elements;
  std::vector<GenLinkage> linkages;
  std::vector<GenGroup> groups;
  std::vector<cRigidTransform> transforms;
  uint32 pairs = 0;
};

// A seeded container. Positions are small whole numbers so that bounds compare exactly.
GenContainer Generate(std::mt19937& rng) {
  // Gives 0 to n - 1 and must not be called with 0, which would divide by zero. The draws share
  // one sequence, so adding or removing a call changes everything a seed generates after it.
  auto pick = [&](uint32 n) { return uint32(rng() % n); };
  GenContainer g;
  const uint32 transforms = pick(4);
  for (uint32 t = 0; t < transforms; ++t) {
    // The z part is fixed at 1, so the axis has a length to normalise even when the other draws
    // are small or zero.
    cVector3 axis(float(pick(3)) + 0.5f, float(pick(3)), 1.0f);
    axis.Normalize();
    g.transforms.emplace_back(cVector3(float(pick(9)), float(pick(9)), -float(pick(9))),
                              cQuaternion::FromAxisAngle(axis, 0.25f * float(pick(12))));
  }
  g.pairs = pick(3);
  const uint32 linkages = 1 + pick(3);
  for (uint32 li = 0; li < linkages; ++li) {
    GenLinkage l;
    const uint32 sizes[] = {0, 1, 3, 7, 20, 33};
    l.vertexCount = sizes[pick(6)];
    // Now and then a linkage at the reach of 16-bit indices.
    if (pick(30) == 0) l.vertexCount = 65535 + pick(3);
    // Entries of each class: the vertex count, or fewer reached through an index array.
    uint32 entries[4] = {l.vertexCount, l.vertexCount, l.vertexCount, l.vertexCount};
    // Only the first three classes can get fewer or more entries through an index array;
    // entries[3] stays at the vertex count.
    for (uint32 k = 0; k < 3; ++k) {
      if (l.vertexCount && pick(2)) {
        // Anything from one entry to two more than there are vertices, so entries may be shared by
        // several vertices or used by none.
        entries[k] = 1 + pick(l.vertexCount + 2);
        for (uint32 v = 0; v < l.vertexCount; ++v) l.classIndices[k].push_back(uint16(pick(entries[k])));
        // Now and then a list shorter than the vertices: the vertices past it read zeros.
        if (pick(12) == 0) l.classIndices[k].resize(l.classIndices[k].size() / 2);
      }
    }
    // Appends the element to the container and its number to the linkage. The number is taken
    // before the push, while the container's size still equals the place the element will get.
    auto add = [&](uint32 usage, uint32 usageIndex, uint32 dataType, uint32 elementClass) {
      GenElement e{usage, usageIndex, dataType, elementClass, {}};
      const uint32 n = entries[elementClass];
      e.data.resize(size_t(n) * EntrySize(dataType));
      // Only three-float positions are drawn, so only they need values that compare exactly. They
      // run from -10 to 10.
      if (usage == kUsagePosition && dataType == kGeomFloat3) {
        for (uint32 i = 0; i < n * 3; ++i) {
          const float f = float(int(pick(21)) - 10);
          std::memcpy(e.data.data() + 4 * i, &f, 4);
        }
      } else if (usage == kUsageBlendIndices) {
        // Blend indices run from 0 to 4 while a group has at most three bones, so some of them
        // point past the palette and exercise the fallback to transform 0.
        for (uint32 i = 0; i < e.data.size(); ++i) e.data[i] = uint8(pick(5));
      } else {
        // Random bytes can form any float pattern, NaN included. The buffers are compared as
        // bytes, where such a pattern still equals itself.
        for (uint8& b : e.data) b = uint8(rng());
      }
      // Now and then fewer entries than the vertices reach: the missing ones read as zeros.
      if (pick(10) == 0) e.data.resize(e.data.size() / EntrySize(dataType) / 2 * EntrySize(dataType));
      l.elements.push_back(uint32(g.elements.size()));
      g.elements.push_back(std::move(e));
    };
    // Positions: mostly three floats (drawn), sometimes another width or none (not drawn).
    const uint32 posKind = pick(8);
    if (posKind < 6) add(kUsagePosition, 0, kGeomFloat3, pick(4));
    else if (posKind == 6) add(kUsagePosition, 0, pick(2) ? kGeomFloat2 : kGeomFloat4, pick(4));
    // Every other usage at most once per usage index, in a shuffled order, each with a
    // random data type and class.
    std::vector<std::pair<uint32, uint32>> others;
    for (uint32 u : kStream0Usages)
      if (u != kUsagePosition && pick(2)) others.push_back({u, 0});
    for (uint32 u : kStream1Usages)
      if (pick(3) == 0) others.push_back({u, 0});
    // A second texture coordinate set, so that lookups must go by usage index as well as by usage.
    if (pick(2)) others.push_back({kUsageTexCoord, 1});
    // This usage and the number below stand in neither stream list, so the model expects the build
    // to pass over them without widening the vertex.
    if (pick(3) == 0) others.push_back({kUsageBoneWeight, 0});
    if (pick(3) == 0) others.push_back({0x12345678u, 0});
    std::shuffle(others.begin(), others.end(), rng);
    for (auto [u, ui] : others) {
      // Data type 9 is none of the five: such an element gets no place in the vertex.
      const uint32 kinds[] = {0, 1, 2, 3, 4, 9};
      // Blend indices keep the one-word type because the bone bounds read them as bytes. The other
      // usages may draw type 9, which stays out of the vertex.
      const uint32 dataType = u == kUsageBlendIndices ? kGeomUint32 : kinds[pick(6)];
      add(u, ui, dataType, pick(4));
    }
    // Shuffled once more, so that the position can stand anywhere in the linkage and not just
    // first.
    std::shuffle(l.elements.begin(), l.elements.end(), rng);
    g.linkages.push_back(std::move(l));
  }
  const uint32 groups = 1 + pick(5);
  for (uint32 gi = 0; gi < groups; ++gi) {
    GenGroup gr;
    // Types 0 and 2 are drawn and types 1 and 3 are not. Type 2 fills half the list so that most
    // containers have something to draw.
    const uint32 types[] = {0, 2, 2, 1, 3, 2};
    gr.type = types[pick(6)];
    gr.linkage = pick(linkages);
    gr.flags = sint32(pick(5)) - 1;
    // Three names for up to five groups make several parts share a material, which the look-up of
    // parts by material is checked against.
    gr.name = "mat" + std::to_string(pick(3));
    const uint32 vc = g.linkages[gr.linkage].vertexCount;
    // Counts such as 10 and 13 leave indices over after whole triangles, and 2 gives a type 2
    // group with no whole triangle, which still makes a part.
    const uint32 counts[] = {0, 2, 3, 6, 9, 10, 13};
    const uint32 count = vc ? counts[pick(7)] : pick(2) * 3;
    // The indices are kept to a random range lo to hi inside the linkage: with 20 vertices and lo
    // = 5, hi is at most 5 + 14 = 19. The tests on vc avoid drawing from zero vertices. In a
    // linkage of 65537 vertices, number 65536 wraps to index 0; the model works from the stored
    // 16-bit values, so that is no special case for it.
    const uint32 lo = vc ? pick(vc) : 0;
    const uint32 hi = vc ? lo + pick(vc - lo) : 0;
    for (uint32 i = 0; i < count; ++i) gr.indices.push_back(uint16(lo + pick(hi - lo + 1)));
    const uint32 bones = pick(4);
    // Up to two numbers past the last transform, which gives palette slots that name none, in the
    // middle of the palette as well as at its end.
    for (uint32 b = 0; b < bones; ++b) gr.bones.push_back(uint16(pick(transforms + 2)));
    g.groups.push_back(std::move(gr));
  }
  return g;
}

// Linkages name elements, and groups name linkages, by their numbers in the generated container.
// These match the numbers the container gives out because `c` starts empty and everything is added
// in generated order.
void LoadContainer(cGeometryDataContainer& c, const GenContainer& g) {
  for (const GenElement& e : g.elements) {
    const uint32 i = c.AddElement(e.usage, e.usageIndex, e.dataType, e.elementClass);
    // The entry count comes from the data's real size, so an element cut short by the generator is
    // handed over as short.
    c.SetElementData(i, uint32(e.data.size() / EntrySize(e.dataType)), e.data.data(), uint32(e.data.size()),
                     nullptr, 0);
  }
  for (const GenLinkage& l : g.linkages) {
    const uint32 i = c.AddLinkage();
    for (uint32 e : l.elements) c.AddLinkageElement(i, e);
    c.SetLinkageVertexCount(i, l.vertexCount);
    // Empty lists are not handed over, so the build sees the same absence that the model's entryOf
    // takes for reading by vertex number.
    for (uint32 k = 0; k < 3; ++k)
      if (!l.classIndices[k].empty())
        c.SetLinkageClassIndices(i, k, l.classIndices[k].data(), uint32(l.classIndices[k].size()));
  }
  for (const GenGroup& gr : g.groups) {
    const uint32 i = c.AddGroup(gr.type, gr.name.c_str(), gr.linkage, gr.flags);
    c.SetGroupVertexIndicesAndBones(i, gr.indices.data(), uint32(gr.indices.size()), gr.bones.data(),
                                    uint32(gr.bones.size()));
  }
  for (const cRigidTransform& t : g.transforms) c.AddTransform(t);
  for (uint32 p = 0; p < g.pairs; ++p)
    c.AddStringPair(("g" + std::to_string(p)).c_str(), ("c" + std::to_string(p)).c_str());
}

// ---------------------------------------------------------------- the model

struct ModelElement {
  // `element` is a number into the generated container's elements, and `size` is the bytes one
  // entry takes in the vertex.
  uint32 element, stream, type, size;  // type: 0-3 floats, 4 bytes, 5 colour
};

struct ModelLinkage {
  bool drawn = false;
  std::vector<ModelElement> placed;  // in linkage order
  // Bytes per vertex in each stream. A zero in the second place means that the linkage has no
  // stream 1.
  uint32 stride[2] = {0, 0};
  uint32 vertexCount = 0, baseVertex = 0;
  cJQGraphic4VertexFormat* format = nullptr;  // the build's, for element offsets
};

struct ModelPart {
  // baseVertex already includes the group's smallest index, so the part's stored indices start
  // from 0. The parts of the normal visualisation come from no group and have a groupIndex of -1.
  uint32 vertexCount, primitiveCount, deviceType, startIndex, baseVertex, stride0, stride1, morphCount;
  sint32 flags, groupIndex;
  std::string name;
  std::vector<uint32> bones;
  cBoundingBox bounds;
};

struct Model {
  std::vector<ModelLinkage> linkages;
  std::vector<ModelPart> parts;
  // The expected bytes of the two vertex streams, shared by all linkages and the visualisation.
  // They stay empty when nothing is drawn, as do the indices and the bone bounds.
  tBytes vb[2];
  std::vector<uint16> indices;
  cBoundingBox bounds;
  std::vector<cBoundingBox> boneBounds;
};

cBoundingBox Empty() { return cBoundingBox::Empty(); }

// One inverted axis is enough to replace the whole box with a point at the origin; after that the
// other axes pass the test unchanged.
void ZeroIfEmpty(cBoundingBox& b) {
  for (int a = 0; a < 3; ++a)
    if (b.mvMin[a] > b.mvMax[a]) b = cBoundingBox(cVector3(0, 0, 0), cVector3(0, 0, 0));
}

// Asks the format where the element lies, first its stream and position and then the byte offset
// there. It calls through `f`, so a linkage the model draws must have a format from the build.
uint32 Offset(cJQGraphic4VertexFormat* f, uint32 usage, uint32 usageIndex) {
  cJQGraphic4VertexElement found;
  f->FindElement(&found, usage, usageIndex);
  return f->GetElementOffset(found.stream, found.position);
}

// What the build makes of `g`; `formats[l]` is the build's format of linkage l (for the
// element offsets inside each stream, which the vertex-format layer decides).
Model Reference(const GenContainer& g, uint32 nodeFlags, bool skipTangents,
                const std::vector<cGeometryLinkageRecord>& built) {
  Model m;
  m.linkages.resize(g.linkages.size());
  uint64 size[2] = {0, 0};
  // Gives a linkage one base vertex that holds in both streams. With 84 and 0 bytes used and
  // strides of 20 and 8, stream 0 rounds up to 100, so the base is max(5, 0) = 5. Three vertices
  // then end the streams at 20 * 8 = 160 and 8 * 8 = 64 bytes, and the skipped bytes stay zero.
  // Stride 0 must not be zero, as it is a divisor; a drawn linkage has at least the 12 bytes of
  // its position.
  auto layOut = [&](ModelLinkage& ml) {
    for (int s = 0; s < 2; ++s)
      if (ml.stride[s]) size[s] = (size[s] + ml.stride[s] - 1) / ml.stride[s] * ml.stride[s];
    uint64 base = size[0] / ml.stride[0];
    if (ml.stride[1]) base = std::max<uint64>(base, size[1] / ml.stride[1]);
    ml.baseVertex = uint32(base);
    for (int s = 0; s < 2; ++s)
      if (ml.stride[s]) size[s] = ml.stride[s] * (base + ml.vertexCount);
  };
  auto drawnType = [](uint32 t) { return t == 0 || t == 2; };
  std::vector<bool> tried(g.linkages.size(), false);
  // Linkages get their room in the order in which groups first draw them, not in their own order:
  // if the first drawn group names linkage 2 and the next names linkage 0, linkage 2 starts at
  // vertex 0. A linkage that no drawn group names gets no room.
  for (const GenGroup& gr : g.groups) {
    if (!drawnType(gr.type) || gr.indices.empty() || tried[gr.linkage]) continue;
    const GenLinkage& l = g.linkages[gr.linkage];
    if (!l.vertexCount) continue;
    // Marked before the position is looked for, so a linkage found without one is not laid out
    // again for a later group.
    tried[gr.linkage] = true;
    ModelLinkage& ml = m.linkages[gr.linkage];
    bool pos = false;
    for (uint32 ei : l.elements) {
      const GenElement& e = g.elements[ei];
      if (!Named(e.usage) || e.dataType > 4) continue;
      if (skipTangents && (e.usage == kUsageTangent || e.usage == kUsageBinormal)) continue;
      // A one-word element becomes type 5 when it is a colour and type 4 otherwise. A colour given
      // as floats keeps its float type.
      const uint32 type = e.dataType < 4 ? e.dataType : e.usage == kUsageColor ? 5 : 4;
      ml.placed.push_back({ei, Stream1(e.usage) ? 1u : 0u, type, EntrySize(e.dataType)});
      // The bool from Stream1 serves as the index of the stream.
      ml.stride[Stream1(e.usage)] += EntrySize(e.dataType);
      // Only a three-float position of index 0 makes the linkage drawable; a position of another
      // width is placed but does not count.
      if (e.usage == kUsagePosition && e.usageIndex == 0 && e.dataType == kGeomFloat3) pos = true;
    }
    // Clearing the elements and strides keeps the linkage out of the later passes, among them the
    // count of visualised lines, which goes through `placed` without asking whether the linkage is
    // drawn.
    if (!pos) {
      ml.placed.clear();
      ml.stride[0] = ml.stride[1] = 0;
      continue;
    }
    ml.drawn = true;
    // 16-bit indices reach a linkage's first 65536 vertices; only those get room.
    ml.vertexCount = std::min<uint32>(l.vertexCount, 65536);
    ml.format = built[gr.linkage].mpFormat.get();
    // Has to follow the strides and the capped vertex count, since it reserves room from both.
    layOut(ml);
  }
  uint32 indexTotal = 0;
  for (uint32 gi = 0; gi < g.groups.size(); ++gi) {
    const GenGroup& gr = g.groups[gi];
    const ModelLinkage& ml = m.linkages[gr.linkage];
    if (!drawnType(gr.type) || gr.indices.empty() || !ml.drawn) continue;
    ModelPart p{};
    // Indices 5, 9 and 7 give lo = 5 and hi = 9: the part spans five vertices from the linkage's
    // base vertex plus 5, and its stored indices become 0, 4 and 2.
    const uint16 lo = *std::min_element(gr.indices.begin(), gr.indices.end());
    const uint16 hi = *std::max_element(gr.indices.begin(), gr.indices.end());
    p.vertexCount = uint32(hi - lo + 1);
    p.deviceType = gr.type == 0 ? 1 : 3;
    // Whole primitives only: 10 indices of type 2 give three. All 10 are still stored, so the next
    // part starts 10 further on.
    p.primitiveCount = uint32(gr.indices.size()) / (gr.type == 0 ? 2 : 3);
    p.startIndex = indexTotal;
    p.baseVertex = ml.baseVertex + lo;
    p.stride0 = ml.stride[0];
    p.stride1 = ml.stride[1];
    p.flags = gr.flags;
    p.groupIndex = sint32(gi);
    p.name = gr.name;
    // A palette slot naming no transform keeps its place; such slots at the end are dropped.
    for (uint16 b : gr.bones) p.bones.push_back(b < g.transforms.size() ? b : 0xFFFFFFFFu);
    while (!p.bones.empty() && p.bones.back() >= g.transforms.size()) p.bones.pop_back();
    // Looks at placed elements only, so target indices with a data type that gets no place leave
    // the morph count at 0.
    bool targets = false;
    for (const ModelElement& e : ml.placed) targets |= g.elements[e.element].usage == kUsageTargetIndices;
    p.morphCount = targets ? g.pairs : 0;
    // Left empty here and extended by the last pass, which reads each position through the class
    // index arrays.
    p.bounds = Empty();
    m.parts.push_back(p);
    indexTotal += uint32(gr.indices.size());
  }
  // Parts past this count belong to the visualisation. They have no group to read indices from, so
  // the last pass stops here and their bounds stay empty.
  const size_t groupParts = m.parts.size();
  uint32 lines = 0;
  ModelLinkage visual;
  // The visualisation needs its flag and at least one drawn group. It is laid out after every
  // linkage, so switching it on moves none of them.
  if ((nodeFlags & 2) && indexTotal) {
    for (const ModelLinkage& ml : m.linkages) {
      // Counts a vector of any usage index, while the fill below takes index 0 only. The two agree
      // because the generator gives these usages no other index; otherwise the number of lines
      // could exceed those written.
      bool vectors = false;
      for (const ModelElement& e : ml.placed) {
        const uint32 u = g.elements[e.element].usage;
        vectors |= u == kUsageNormal || u == kUsageTangent || u == kUsageBinormal;
      }
      if (vectors) lines += ml.vertexCount;
    }
    // Two vertices a line numbered by 16-bit indices: the first 32768 lines are shown.
    lines = std::min<uint32>(lines, 0x8000);
    if (lines) {
      visual.drawn = true;
      // Four floats of position and three vectors of three floats, 52 bytes in all, in stream 0
      // only.
      visual.stride[0] = 16 + 3 * 12;
      visual.vertexCount = 2 * lines;
      layOut(visual);
      // The three parts share one set of vertices and one run of indices. With four lines, each
      // part has 8 vertices and 4 primitives and the same start index, and the total grows by 8
      // once, after the loop.
      for (const char* name : {"@@VisualizeNormals@@", "@@VisualizeTangents@@", "@@VisualizeBinormals@@"}) {
        ModelPart p{};
        p.vertexCount = 2 * lines;
        p.primitiveCount = lines;
        p.deviceType = 1;
        p.startIndex = indexTotal;
        p.baseVertex = visual.baseVertex;
        p.stride0 = visual.stride[0];
        p.groupIndex = -1;
        p.name = name;
        p.bounds = Empty();
        m.parts.push_back(p);
      }
      indexTotal += 2 * lines;
    }
  }
  // With no indices there is no drawn linkage either, so the buffers and boneBounds stay empty and
  // the node bounds are not worked out. Callers have to allow for that.
  if (!indexTotal) return m;
  // Starting from zeros settles what every byte nobody writes must be: gaps between linkages, and
  // entries an element lacks.
  m.vb[0].assign(size[0], 0);
  m.vb[1].assign(size[1], 0);
  m.indices.assign(indexTotal, 0);
  // Each placed element's entries, through the class index array of its class.
  auto entryOf = [](const GenLinkage& l, uint32 elementClass, uint32 v) {
    if (elementClass > 2 || l.classIndices[elementClass].empty()) return v;
    const std::vector<uint16>& list = l.classIndices[elementClass];
    return v < list.size() ? uint32(list[v]) : 0xFFFFFFFFu;
  };
  for (uint32 li = 0; li < g.linkages.size(); ++li) {
    const ModelLinkage& ml = m.linkages[li];
    if (!ml.drawn) continue;
    const GenLinkage& l = g.linkages[li];
    for (const ModelElement& pe : ml.placed) {
      const GenElement& e = g.elements[pe.element];
      const uint32 offset = Offset(ml.format, e.usage, e.usageIndex);
      for (uint32 v = 0; v < ml.vertexCount; ++v) {
        const uint32 entry = entryOf(l, e.elementClass, v);
        // The whole entry must fit: with 36 bytes of 12-byte entries, entry 2 ends at 36 and is
        // copied, while entry 3 would end at 48 and is left out. The entry is widened before the
        // addition, so that with a 64-bit size_t the missing entry 0xFFFFFFFF does not wrap to 0.
        if ((size_t(entry) + 1) * pe.size > e.data.size()) continue;  // stays zero
        // The linkage's base vertex counts in vertices of its own stride. With base 5, vertex 2,
        // stride 20 and offset 12, the value goes to byte 7 * 20 + 12 = 152.
        std::memcpy(m.vb[pe.stream].data() + size_t(ml.baseVertex + v) * ml.stride[pe.stream] + offset,
                    e.data.data() + size_t(entry) * pe.size, pe.size);
      }
    }
  }
  // Accepts a null element and gives zeros for it, which the visualisation relies on for vectors a
  // linkage does not have.
  auto vec3 = [&](const GenLinkage& l, const GenElement* e, uint32 v) {
    // The first three floats of the entry; fewer floats leave zeros, words read as zeros.
    float f[3] = {0, 0, 0};
    const size_t at = e ? EntrySize(e->dataType) * size_t(entryOf(l, e->elementClass, v)) : 0;
    if (e && e->dataType < 4 && at + EntrySize(e->dataType) <= e->data.size())
      std::memcpy(f, e->data.data() + EntrySize(e->dataType) * size_t(entryOf(l, e->elementClass, v)),
                  std::min<uint32>(EntrySize(e->dataType), 12));
    return cVector3(f[0], f[1], f[2]);
  };
  if (lines) {
    // Offsets of the visualisation format, by the rank order of its one stream.
    cJQGraphic4VertexFormat* vf = built.back().mpFormat.get();
    const uint32 offPos = Offset(vf, kUsagePosition, 0);
    const uint32 usages[3] = {kUsageNormal, kUsageTangent, kUsageBinormal};
    // Counts lines across all linkages and not within one, so the cap may end the fill in the
    // middle of a linkage.
    uint32 k = 0;
    for (uint32 li = 0; li < g.linkages.size(); ++li) {
      const ModelLinkage& ml = m.linkages[li];
      const GenLinkage& l = g.linkages[li];
      const GenElement* pos = nullptr;
      const GenElement* vecs[3] = {nullptr, nullptr, nullptr};
      bool any = false;
      for (const ModelElement& pe : ml.placed) {
        const GenElement& e = g.elements[pe.element];
        if (e.usage == kUsagePosition) pos = &e;
        for (int i = 0; i < 3; ++i)
          if (e.usage == usages[i] && e.usageIndex == 0) vecs[i] = &e, any = true;
      }
      if (!any) continue;
      for (uint32 v = 0; v < ml.vertexCount && k < lines; ++v, ++k) {
        const cVector3 p = vec3(l, pos, v);
        // Both ends of a line carry the same position. The first has 0 as its fourth float and
        // leaves its vectors zero; the second has 1 there and carries the vectors.
        for (uint32 end = 0; end < 2; ++end) {
          uint8* out = m.vb[0].data() + size_t(visual.baseVertex + 2 * k + end) * visual.stride[0];
          const float p4[4] = {p.x, p.y, p.z, float(end)};
          std::memcpy(out + offPos, p4, 16);
          for (int i = 0; i < 3 && end; ++i) {
            const cVector3 n = vec3(l, vecs[i], v);
            const float n3[3] = {n.x, n.y, n.z};
            std::memcpy(out + Offset(vf, usages[i], 0), n3, 12);
          }
        }
        m.indices[m.parts.back().startIndex + 2 * k] = uint16(2 * k);
        m.indices[m.parts.back().startIndex + 2 * k + 1] = uint16(2 * k + 1);
      }
    }
  }
  // Indices relative to each part's smallest, and the bounds.
  m.bounds = Empty();
  // At least one box, even without transforms, since unskinned vertices are gathered in the first.
  m.boneBounds.assign(std::max<size_t>(g.transforms.size(), 1), Empty());
  for (size_t pi = 0; pi < groupParts; ++pi) {
    ModelPart& p = m.parts[pi];
    const GenGroup& gr = g.groups[uint32(p.groupIndex)];
    const GenLinkage& l = g.linkages[gr.linkage];
    const ModelLinkage& ml = m.linkages[gr.linkage];
    // Recovers the group's smallest index, which was added to the linkage's base vertex when the
    // part was made.
    const uint16 lo = uint16(p.baseVertex - ml.baseVertex);
    const GenElement* pos = nullptr;
    const GenElement* blend = nullptr;
    for (const ModelElement& pe : ml.placed) {
      const GenElement& e = g.elements[pe.element];
      if (e.usage == kUsagePosition) pos = &e;
      if (e.usage == kUsageBlendIndices && e.usageIndex == 0) blend = &e;
    }
    for (uint32 k = 0; k < gr.indices.size(); ++k) {
      const uint16 i = gr.indices[k];
      m.indices[p.startIndex + k] = uint16(i - lo);
      // Bounds take in only the vertices the indices name, not the whole span from lo to hi.
      const cVector3 v = vec3(l, pos, i);
      if (blend) {
        // Only the first of the four blend index bytes decides the bone. A missing entry reads as
        // 0, like the zeros in the vertex buffer.
        const size_t at = 4 * size_t(entryOf(l, blend->elementClass, i));
        const uint8 b = at < blend->data.size() ? blend->data[at] : 0;
        // With three transforms and the palette {2, 5}, byte 0 gives transform 2, byte 1 gives 5
        // and falls back to 0, and byte 4 lies past the palette and also gives 0. With no
        // transforms at all, box 0 takes the point as it is.
        uint32 t = b < gr.bones.size() ? gr.bones[b] : 0;
        if (t >= g.transforms.size()) t = 0;
        cVector3 q = v;
        if (t < g.transforms.size()) g.transforms[t].TransformPoint(q);
        m.boneBounds[t].ExtendByPoint(q);
      } else {
        m.boneBounds[0].ExtendByPoint(v);
      }
      // Part and node bounds use the position as stored; only the bone boxes hold it moved by its
      // transform.
      p.bounds.ExtendByPoint(v);
      m.bounds.ExtendByPoint(v);
    }
    ZeroIfEmpty(p.bounds);
  }
  ZeroIfEmpty(m.bounds);
  return m;
}

// ---------------------------------------------------------------- fixture

class GeometryDeviceModel : public geomtest::GeometryDeviceTest {
 protected:
  // Boxes of whole-number positions are compared with a tolerance of 0. Bone boxes pass through a
  // rotation and need a small one.
  static void ExpectBox(const cBoundingBox& got, const cBoundingBox& want, float tolerance, const char* what) {
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(got.mvMin[a], want.mvMin[a], tolerance) << what << " axis " << a;
      EXPECT_NEAR(got.mvMax[a], want.mvMax[a], tolerance) << what << " axis " << a;
    }
  }
  // The seeded builds; with `software`, on a device with software vertex processing, where
  // the software copy of stream 1 is made and compared as well.
  void SeededBuilds(bool software);
};

class GeometryDeviceModelSoftware : public GeometryDeviceModel {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp so that it is in force while that runs; the device is then
    // opened below with software vertex processing.
    mbManualOpen = true;
    GeometryDeviceModel::SetUp();
    OpenGraphics(false, kSetupSoftwareVP);
  }
};

void GeometryDeviceModel::SeededBuilds(bool software) {
  // What the seeds reached, so that a change of the generator cannot leave a path untried.
  uint32 twoStreams = 0, visualised = 0, notDrawn = 0, skinned = 0, large = 0;
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const GenContainer g = Generate(rng);
    // Drawn from the same generator after the container, so one seed fixes the container, the
    // visualisation flag and the tangent setting together.
    const uint32 flags = rng() % 3 == 0 ? 2 : 0;
    const bool skip = rng() % 4 == 0;
    // Has to be set before Rebuild, and the same value goes to the model, which leaves tangents
    // and binormals out when it is true.
    properties->SetValue("skipTangentsInVertexData", AnyBoolean(skip));
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    LoadContainer(*c, g);
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    node->SetFlags(flags);
    // The second build starts from the first one's render state: it must leave nothing behind.
    node->Rebuild();
    if (seed % 2) node->Rebuild();
    cGeometryNodeRenderData& rd = node->GetRenderData();
    // Can only run after the build, because the model takes the element offsets from the formats
    // in the build's linkage records.
    const Model m = Reference(g, flags, skip, rd.GetLinkages());
    const auto& links = rd.GetLinkages();
    for (const ModelLinkage& ml : m.linkages) {
      twoStreams += ml.stride[1] != 0;
      notDrawn += !ml.drawn;
      large += ml.vertexCount >= 65535;
    }
    visualised += m.parts.size() && m.parts.back().groupIndex < 0;
    skinned += !g.transforms.empty() && m.vb[1].size();
    // The visualisation adds one linkage record of its own. It is recognised by its parts, which
    // come last and belong to no group.
    const size_t expectedLinks = g.linkages.size() + (m.parts.size() && m.parts.back().groupIndex < 0 ? 1 : 0);
    // A fatal check, since the loop below indexes the records by the container's linkage numbers.
    // It ends the remaining seeds as well.
    ASSERT_EQ(links.size(), expectedLinks);
    for (uint32 li = 0; li < g.linkages.size(); ++li) {
      const ModelLinkage& ml = m.linkages[li];
      ASSERT_EQ(links[li].mpFormat != nullptr, ml.drawn) << "linkage " << li;
      if (!ml.drawn) continue;
      EXPECT_EQ(links[li].mnBaseVertex, ml.baseVertex) << "linkage " << li;
      EXPECT_EQ(links[li].mnVertexCount, ml.vertexCount) << "linkage " << li;
      cJQGraphic4VertexFormat* f = links[li].mpFormat.get();
      EXPECT_EQ(f->GetStreamCount(), ml.stride[1] ? 2u : 1u) << "linkage " << li;
      EXPECT_EQ(f->GetStreamSize(0), ml.stride[0]) << "linkage " << li;
      if (ml.stride[1]) {
        EXPECT_EQ(f->GetStreamSize(1), ml.stride[1]) << "linkage " << li;
      }
      for (const ModelElement& pe : ml.placed) {
        cJQGraphic4VertexElement found;
        f->FindElement(&found, g.elements[pe.element].usage, g.elements[pe.element].usageIndex);
        EXPECT_EQ(found.type, pe.type) << "element " << pe.element;
        EXPECT_EQ(uint32(found.stream), pe.stream) << "element " << pe.element;
      }
    }
    const cGeometryRenderInfo* info = rd.GetRenderInfo();
    ASSERT_EQ(info->mnPartCount, m.parts.size());
    for (uint32 pi = 0; pi < m.parts.size(); ++pi) {
      SCOPED_TRACE("part " + std::to_string(pi));
      const cGeometryRenderPartInfo* got = rd.GetPart(pi);
      const ModelPart& want = m.parts[pi];
      EXPECT_EQ(got->mnVertexCount, want.vertexCount);
      EXPECT_EQ(got->mnPrimitiveCount, want.primitiveCount);
      EXPECT_EQ(got->mnDevicePrimitiveType, want.deviceType);
      EXPECT_EQ(got->mnStartIndex, want.startIndex);
      EXPECT_EQ(got->mnBaseVertex, want.baseVertex);
      EXPECT_EQ(got->mnStride0, want.stride0);
      EXPECT_EQ(got->mnStride1, want.stride1);
      EXPECT_EQ(got->mnFlags, want.flags);
      EXPECT_EQ(got->mnGroupIndex, want.groupIndex);
      EXPECT_EQ(got->mnMorphCount, want.morphCount);
      EXPECT_STRCASEEQ(got->mMaterialName.GetString(), want.name.c_str());
      EXPECT_EQ(got->mBoneList, want.bones);
      EXPECT_EQ(got->mnBoneCount, want.bones.size());
      // The pointer must lead into the part's own bone list, and be null when every slot was
      // dropped or none was given.
      EXPECT_EQ(got->mpBones, want.bones.empty() ? nullptr : got->mBoneList.data());
      EXPECT_EQ(got->mbModified, 0u);
      ExpectBox(got->mBounds, want.bounds, 0.0f, "part bounds");
      // Counts the parts with this name in the model, so groups that share a material must all be
      // found under it.
      EXPECT_EQ(rd.GetPartsOfMaterial(got->mMaterialName).size(),
                size_t(std::count_if(m.parts.begin(), m.parts.end(),
                                     [&](const ModelPart& p) { return p.name == want.name; })));
    }
    // A stream the model leaves empty must read back as no bytes, so a buffer made without need
    // would show up here.
    EXPECT_EQ(Read(rd.GetVertexBuffer(0)), m.vb[0]);
    EXPECT_EQ(Read(rd.GetVertexBuffer(1)), m.vb[1]);
    const tBytes ib = Read(rd.GetIndexBuffer());
    std::vector<uint16> indices(ib.size() / 2);
    // An empty vector may hand out a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (!ib.empty()) std::memcpy(indices.data(), ib.data(), ib.size());
    EXPECT_EQ(indices, m.indices);
    // The model's early return skips the step that turns an empty box into a zero one, so it is
    // made up for here.
    ExpectBox(info->mBounds, m.bounds.mvMin.x > m.bounds.mvMax.x ? cBoundingBox(cVector3(0, 0, 0), cVector3(0, 0, 0))
                                                                  : m.bounds,
              0.0f, "node bounds");
    EXPECT_EQ(info->mnTransformCount, g.transforms.size());
    EXPECT_EQ(info->mnMorphNameCount, g.pairs);
    EXPECT_EQ(info->mpTransforms == nullptr, g.transforms.empty());
    const cGeometrySkinInfo* skin = rd.GetSkinInfo();
    ASSERT_EQ(skin->mnBoneBoundsCount, std::max<size_t>(g.transforms.size(), 1));
    // The model has no bone boxes when nothing is drawn; the build's count of at least one is
    // checked above either way.
    if (!m.boneBounds.empty())
      for (uint32 t = 0; t < skin->mnBoneBoundsCount; ++t) {
        const cBoundingBox& want = m.boneBounds[t];
        // A bone no vertex uses must keep an inverted box. Only the inversion is checked, not the
        // values that express it.
        if (want.mvMin.x > want.mvMax.x) {
          EXPECT_GT(skin->mpBoneBounds[t].mvMin.x, skin->mpBoneBounds[t].mvMax.x) << "bone " << t;
          continue;
        }
        ExpectBox(skin->mpBoneBounds[t], want, 1e-4f, ("bone " + std::to_string(t)).c_str());
      }
    if (software && !m.parts.empty()) {
      // The software copy of stream 1 holds each linkage's stream-1 values at its software
      // base vertex in the software format's layout.
      ASSERT_TRUE(rd.PrepareFor(1));
      const tBytes copy = Read(rd.GetSoftwareStream1());
      for (uint32 li = 0; li < g.linkages.size(); ++li) {
        const cGeometryLinkageRecord& record = links[li];
        if (!m.linkages[li].drawn || !m.linkages[li].stride[1]) continue;
        cJQGraphic4VertexFormat* sw = record.mpSoftwareFormat.get();
        ASSERT_NE(sw, nullptr);
        ASSERT_EQ(sw->GetStreamCount(), 2u);
        EXPECT_EQ(record.mnSoftwareBaseVertex, record.mnBaseVertex);
        const uint32 swStride = sw->GetStreamSize(1);
        for (const ModelElement& pe : m.linkages[li].placed) {
          if (pe.stream != 1) continue;
          const GenElement& e = g.elements[pe.element];
          // The same value may lie at different offsets, with a different stride, in the two
          // formats, so source and target places are worked out separately.
          const uint32 from = Offset(m.linkages[li].format, e.usage, e.usageIndex);
          const uint32 to = sw->GetUsageOffsetInStream(1, e.usage, e.usageIndex);
          for (uint32 v = 0; v < m.linkages[li].vertexCount; ++v) {
            const size_t at = size_t(record.mnSoftwareBaseVertex + v) * swStride + to;
            ASSERT_LE(at + pe.size, copy.size());
            const ModelLinkage& ml = m.linkages[li];
            const uint8* want = m.vb[1].data() + size_t(ml.baseVertex + v) * ml.stride[1] + from;
            ASSERT_EQ(std::memcmp(copy.data() + at, want, pe.size), 0) << "linkage " << li << " vertex " << v;
          }
        }
      }
      for (uint32 pi = 0; pi < m.parts.size(); ++pi)
        EXPECT_EQ(rd.GetPart(pi)->mnSoftwareBaseVertex, rd.GetPart(pi)->mnBaseVertex) << "part " << pi;
    }
    // Stops at the first seed that fails, which keeps the report to one container; its number is
    // in the trace.
    if (HasFailure()) break;
  }
  EXPECT_GT(twoStreams, 30u);
  EXPECT_GT(visualised, 10u);
  EXPECT_GT(notDrawn, 30u);
  EXPECT_GT(skinned, 10u);
  EXPECT_GT(large, 5u);
}

// The build of seeded containers: linkage records, part records, both vertex buffers and the
// index buffer byte for byte, the bounds of parts, bones and node, and the counts.
TEST_F(GeometryDeviceModel, SeededContainersBuildWhatTheModelBuilds) { SeededBuilds(false); }

// The same on a device with software vertex processing, and the software copy of stream 1
// that PrepareFor makes.
TEST_F(GeometryDeviceModelSoftware, SeededContainersBuildWhatTheModelBuildsAndCopyStreamOne) {
  SeededBuilds(true);
}

// A build that fails part way (here the device refuses the declaration of a linkage that lists
// two normals of index 0) leaves no render state: no buffers, parts, linkage records,
// transforms, names or meshes of the build before it; the next build of a sound container
// makes everything anew.
TEST_F(GeometryDeviceModel, AFailedBuildLeavesNothingBehind) {
  // Loads into a new container each time, which LoadContainer needs for its numbers to match.
  auto load = [&](const GenContainer& g) {
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    LoadContainer(*c, g);
    return c;
  };
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  cGeometryNodeRenderData& rd = node->GetRenderData();
  // A seeded container with parts, transforms and morph names.
  std::mt19937 rng(7);
  GenContainer good;
  cJQRefPtr<cGeometryDataContainer> goodContainer;
  // Tries seeded containers until one has parts, transforms and string pairs. The loop may also
  // run out, so the checks before the failing build confirm the parts and transforms.
  for (uint32 tries = 0; tries < 100; ++tries) {
    good = Generate(rng);
    goodContainer = load(good);
    node->SetDataContainer(goodContainer.get());
    node->Rebuild();
    if (rd.GetRenderInfo()->mnPartCount && !good.transforms.empty() && good.pairs) break;
  }
  GenContainer bad = good;
  // Adds three vertices' worth of zeros (3 * 12 = 36 bytes) to `bad` and returns the element's
  // number, for use in the linkage below.
  auto element = [&](uint32 usage) {
    GenElement e{usage, 0, kGeomFloat3, kGeomClassVertex, tBytes(36, 0)};
    bad.elements.push_back(e);
    return uint32(bad.elements.size() - 1);
  };
  GenLinkage l;
  l.vertexCount = 3;
  l.elements = {element(kUsagePosition), element(kUsageNormal), element(kUsageNormal)};
  bad.linkages.push_back(l);
  // Type 2 with three indices makes the group drawn, so the build has to try its linkage. Both are
  // added last, so the sound groups and linkages come before the failure.
  bad.groups.push_back({2, uint32(bad.linkages.size() - 1), 0, "bad", {0, 1, 2}, {}});
  auto badContainer = load(bad);
  // These show that there is state to lose; without them the checks for null and zero below could
  // pass on a node that never built anything.
  ASSERT_NE(rd.GetVertexBuffer(0), nullptr);
  ASSERT_GT(rd.GetRenderInfo()->mnPartCount, 0u);
  ASSERT_GT(rd.GetRenderInfo()->mnTransformCount, 0u);
  node->SetDataContainer(badContainer.get());
  node->Rebuild();
  EXPECT_EQ(rd.GetVertexBuffer(0), nullptr);
  EXPECT_EQ(rd.GetVertexBuffer(1), nullptr);
  EXPECT_EQ(rd.GetIndexBuffer(), nullptr);
  EXPECT_TRUE(rd.GetLinkages().empty());
  EXPECT_TRUE(rd.GetMaterialParts().empty());
  const cGeometryRenderInfo* info = rd.GetRenderInfo();
  EXPECT_EQ(info->mnPartCount, 0u);
  EXPECT_EQ(info->mnTransformCount, 0u);
  EXPECT_EQ(info->mpTransforms, nullptr);
  EXPECT_EQ(info->mnMorphNameCount, 0u);
  EXPECT_EQ(rd.GetPart(0), nullptr);
  EXPECT_EQ(rd.GetSkinInfo()->mnMeshCount, 0u);
  EXPECT_EQ(rd.GetMorphGroupName(0), nullptr);
  node->SetDataContainer(goodContainer.get());
  node->Rebuild();
  // Flags are 0 and tangents are kept because this test sets neither the node's flags nor the
  // property.
  const Model m = Reference(good, 0, false, rd.GetLinkages());
  EXPECT_EQ(rd.GetRenderInfo()->mnPartCount, m.parts.size());
  EXPECT_EQ(Read(rd.GetVertexBuffer(0)), m.vb[0]);
  EXPECT_EQ(Read(rd.GetVertexBuffer(1)), m.vb[1]);
}

// ---------------------------------------------------------------- screen grid

// The vertices (x, y, z, u, v) and indices a grid draw writes, from the grid's settings and
// the target's size, worked out cell by cell in single precision.
void ReferenceGrid(const cScreenGridSettings& s, uint32 width, uint32 height, std::vector<float>& vertices,
                   std::vector<uint16>& indices) {
  // The steps divide by the cell count as given, fraction included: 2.5 columns over a width of 5
  // give steps of 2, and the third column ends past xMax.
  const float dx = (s.xMax - s.xMin) / s.columns, dy = (s.yMax - s.yMin) / s.rows;
  const float du = (s.uMax - s.uMin) / s.columns, dv = (s.vMax - s.vMin) / s.rows;
  float uStart = s.uMin, vStart = s.vMax;
  // Moves the start to the middle of a cell. With u from 0 to 1 over 4 columns and a target 100
  // wide, u starts at 0.125, and the half texel added below makes it 0.13.
  if (s.cellCentred) {
    uStart = uStart + du / 2;
    vStart = vStart - dv / 2;
  }
  uStart = uStart + 0.5f / float(width);
  vStart = vStart + 0.5f / float(height);
  // Rounds a fractional row count up, so 2.5 gives 3. It is needed before the cells are written,
  // to number them column by column.
  uint32 rows = 0;
  for (float r = 0; r < s.rows; r += 1) ++rows;
  uint32 c = 0;
  for (; float(c) < s.columns; ++c) {
    const float x = s.xMin + float(c) * dx, u = uStart + float(c) * du;
    for (uint32 r = 0; float(r) < s.rows; ++r) {
      const float y = s.yMin + float(r) * dy, v = vStart - float(r) * dv;
      const float corners[4][4] = {{x, y, u, v},
                                   {x + dx, y, u + du, v},
                                   {x, y + dy, u, v - dv},
                                   {x + dx, y + dy, u + du, v - dv}};
      for (const auto& k : corners) {
        // A centred cell gives all four corners the same texture coordinate, that of its middle.
        // Otherwise each corner has its own, with v falling as y rises.
        const float tu = s.cellCentred ? u : k[2], tv = s.cellCentred ? v : k[3];
        vertices.insert(vertices.end(), {k[0], k[1], s.z, tu, tv});
      }
      // Cells run down the rows of one column before the next begins. With three rows, the first
      // cell of the second column starts at vertex 4 * 3 = 12 and gets the indices 12, 13, 14, 14,
      // 13, 15.
      const uint32 b = 4 * (c * rows + r);
      for (uint32 d : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(uint16(b + d));
    }
  }
}

TEST(ScreenGridModel, SeededGridsAndTargetsWriteWhatTheModelWrites) {
  std::mt19937 rng(2024);
  auto pick = [&](uint32 n) { return uint32(rng() % n); };
  // Eighths from -2 to 2, which single precision holds exactly.
  auto coordinate = [&] { return float(int(pick(33)) - 16) / 8.0f; };
  for (uint32 k = 0; k < 200; ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    cScreenGridSettings s;
    // Case 0 keeps the default settings, so these are covered as well.
    if (k) {
      // Whole and fractional cell counts (a fraction gives one more column or row), other
      // rectangles, texture ranges, depths and target sizes.
      const float counts[] = {1, 2, 3, 4, 7, 16, 2.5f, 0.5f, 1.25f};
      s.columns = counts[pick(9)];
      s.rows = counts[pick(9)];
      s.xMin = coordinate();
      // The added eighth keeps the rectangle from having no width, and the height below is kept
      // the same way.
      s.xMax = s.xMin + 0.125f + float(pick(16)) / 4;
      s.yMin = coordinate();
      s.yMax = s.yMin + 0.125f + float(pick(16)) / 4;
      s.uMin = float(pick(8)) / 8;
      s.uMax = s.uMin + float(1 + pick(8)) / 8;
      s.vMin = float(pick(8)) / 8;
      s.vMax = s.vMin + float(1 + pick(8)) / 8;
      s.z = float(pick(5)) / 4;
      s.cellCentred = pick(3) == 0;
    }
    const uint32 sizes[] = {1, 2, 48, 64, 100, 640, 800, 1024, 1080, 1920, 2048};
    const uint32 width = sizes[pick(11)], height = sizes[pick(11)];
    std::vector<float> wantVertices;
    std::vector<uint16> wantIndices;
    ReferenceGrid(s, width, height, wantVertices, wantIndices);
    cJQRefPtr<cScreenGridGeometry> grid(new cScreenGridGeometry(s));
    ASSERT_EQ(grid->GetStride(), 20u);
    ASSERT_EQ(grid->GetCellCount() * 6, wantIndices.size());
    // Each cell has four vertices of five floats and six indices. The fill values are ones the
    // grids here do not produce, so anything WriteGrid leaves unwritten shows up as a difference.
    std::vector<float> vertices(grid->GetCellCount() * 20, -7.0f);
    std::vector<uint16> indices(grid->GetCellCount() * 6, 0xFFFF);
    grid->WriteGrid(reinterpret_cast<uint8*>(vertices.data()), indices.data(), width, height);
    EXPECT_EQ(indices, wantIndices);
    ASSERT_EQ(vertices.size(), wantVertices.size());
    // Comparing bytes is stricter than comparing floats: it also tells 0 from -0.
    EXPECT_EQ(std::memcmp(vertices.data(), wantVertices.data(), 4 * vertices.size()), 0);
    for (size_t i = 0; i < vertices.size() && !HasFailure(); ++i)
      EXPECT_EQ(vertices[i], wantVertices[i]) << "vertex " << i / 5 << " value " << i % 5;
    if (HasFailure()) break;
  }
}

// Grid draws one after another in the same dynamic buffers: each draw's vertices and indices
// land in its own reservation (from the start vertex it returns), as the model writes them for
// the context's target size.
TEST_F(GeometryDeviceModel, GridDrawsWriteTheirOwnReservations) {
  auto* vertices = new cJQGraphic4DynamicVertexBuffer();
  vertices->AddRef();
  ASSERT_TRUE(vertices->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 8192, 2));
  auto* indices = new cJQGraphic4DynamicIndexBuffer();
  indices->AddRef();
  ASSERT_TRUE(indices->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 2048, 2));
  cViewContext context;
  context.mpDevice = mDevice;
  context.mpDeviceState = mDevice->GetStateCache();
  context.mpDynamicBuffers[kDynamicVertexBuffer2] = vertices;
  context.mpDynamicBuffers[kDynamicIndexBuffer2] = indices;
  // The same 640 by 480 is given to the model below, since the half texel shift depends on the
  // target's size.
  context.mnTargetWidth = 640;
  context.mnTargetHeight = 480;
  mDevice->BeginScene();
  // The default grid, one with other whole cell counts, and a centred one with a fractional column
  // count, so the reservations can differ in size.
  cScreenGridSettings settings[3];
  settings[1].columns = 3;
  settings[1].rows = 2;
  settings[2].columns = 2.5f;
  settings[2].cellCentred = true;
  settings[2].z = 0.5f;
  uint32 expectedStart = 0;
  for (const cScreenGridSettings& s : settings) {
    cJQRefPtr<cScreenGridGeometry> grid(new cScreenGridGeometry(s));
    const sint32 start = grid->DrawPart(0, &context, false, false);
    // Each draw has to start where the vertices of the draws before it end, which shows that none
    // writes over another.
    ASSERT_EQ(start, sint32(expectedStart));
    std::vector<float> wantVertices;
    std::vector<uint16> wantIndices;
    ReferenceGrid(s, 640, 480, wantVertices, wantIndices);
    // A dynamic buffer's lock reaches its latest reservation.
    std::vector<float> gotVertices(wantVertices.size());
    std::vector<uint16> gotIndices(wantIndices.size());
    // The contents are read before the next draw, as that would make a newer reservation the one
    // the lock reaches.
    std::memcpy(gotVertices.data(), vertices->LockBuffer(false, 0, 0), 4 * gotVertices.size());
    vertices->UnlockBuffer();
    std::memcpy(gotIndices.data(), indices->LockBuffer(false, 0, 0), 2 * gotIndices.size());
    indices->UnlockBuffer();
    EXPECT_EQ(gotVertices, wantVertices);
    EXPECT_EQ(gotIndices, wantIndices);
    // Five floats make a vertex: the 3 by 2 grid moves the next start on by 6 * 4 = 24.
    expectedStart += uint32(wantVertices.size() / 5);
  }
  mDevice->EndScene();
  // Gives back the references taken by AddRef above, after the scene has ended and the last draw
  // is done with the buffers.
  vertices->Release();
  indices->Release();
}

}  // namespace
