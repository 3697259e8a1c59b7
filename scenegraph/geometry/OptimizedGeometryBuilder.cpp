/*
 * Rebuilds the line and triangle groups of a geometry container so that their indices, and where
 * possible their vertices, are in the optimiser's order. Build gives each usable linkage a range
 * in two interleaved stream buffers, copies its elements there, reorders each part's indices and
 * vertices, and writes the result back as new per-vertex elements. Parts refer to linkages by
 * number and to vertices by their place in the shared buffers, so layouts must be settled before
 * parts, and the buffers filled before anything moves. Read and Write store the optimisation level
 * after the base class's data.
 */
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "framework/core/JQTrace.h"
#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/geometry/GeometryElementAccess.h"

namespace {

constexpr uint32 kMaxVertices = 65536;
constexpr uint64 kMaxBufferBytes = uint64(1) << 28;

// These usages go to stream 1 and the others to stream 0, as MakeFormat assigns them.
bool IsDeformationUsage(uint32 usage) {
  switch (usage) {
    case kUsageWeights:
    case kUsageBlendIndices:
    case kUsagePosDelta:
    case kUsageNormDelta:
    case kUsageUVDelta:
    case kUsageColorDelta:
    case kUsageTargetIndices: return true;
    default: return false;
  }
}

// A linkage's place in the two stream buffers.
struct Layout {
  cJQGraphic4VertexFormat* format = nullptr;  // one reference held
  uint32 vertexCount = 0, base = 0, stride[2] = {0, 0};
};

// One drawable group.
struct Part {
  uint32 group = 0, kind = 0, primitives = 0, firstIndex = 0;
  sint32 flags = 0;
  uint32 base = 0, vertexCount = 0, indexBase = 0, linkage = 0;
};

// The format element of (usage, usageIndex) and its byte offset in its
// stream's vertex; false when the format lacks it or its size differs from
// the element's entries (the copy must stay inside the vertex).
bool FormatSlot(const Layout& layout, const cGeomElement& e, uint32& stream, uint32& offset) {
  cJQGraphic4VertexElement fe;
  layout.format->FindElement(&fe, e.mnUsage, e.mnUsageIndex);
  if (fe.type == kVertexElementNone || fe.stream > 1) return false;
  const uint32 size = GeomDataTypeSize(e.mnDataType);
  if (size == 0 || size != GetVertexElementTypeSize(fe.type)) return false;
  stream = fe.stream;
  offset = layout.format->GetUsageOffsetInStream(stream, e.mnUsage, e.mnUsageIndex);
  // A stream the format lacks has stride 0, so this test also refuses a slot in it.
  return offset + size <= layout.stride[stream];
}

// Writes the per-vertex values of the element at `slot` (read through the
// linkage's class index array of the element's class; values past the
// element's entries are zeros) into the stream buffer.
template <class T, class tMake>
void CopyValues(tMake make, cGeometryDataContainer* c, uint32 linkage, uint32 slot, uint8* to, uint32 stride,
                uint32 count) {
  cGeomElementRange<T> range;
  make(range, c, linkage, slot);
  // Vertex v is written at v * stride, so the other elements of the same vertex, which lie between
  // the copies, stay untouched.
  for (uint32 v = 0; v < count; ++v) {
    const T value = range.mBegin->GetAt(sint32(v));
    std::memcpy(to + size_t(v) * stride, &value, sizeof value);
  }
}

void FillElement(cGeometryDataContainer* c, uint32 linkage, uint32 slot, uint32 dataType, uint8* to, uint32 stride,
                 uint32 count) {
  switch (dataType) {
    case kGeomFloat1: CopyValues<float>(MakeElementRange1, c, linkage, slot, to, stride, count); break;
    case kGeomFloat2: CopyValues<cGeomFloat2>(MakeElementRange2, c, linkage, slot, to, stride, count); break;
    case kGeomFloat3: CopyValues<cGeomFloat3>(MakeElementRange3, c, linkage, slot, to, stride, count); break;
    case kGeomFloat4: CopyValues<cGeomFloat4>(MakeElementRange4, c, linkage, slot, to, stride, count); break;
    case kGeomUint32: CopyValues<uint32>(MakeElementRange5, c, linkage, slot, to, stride, count); break;
    default: break;
  }
}

// The linkage's vertex format, or null when it holds no three-float
// position of usage index 0 (or the format table is full).
cJQGraphic4VertexFormat* MakeFormat(const cGeometryDataContainer& c, uint32 linkage) {
  cJQGraphic4VertexFormatManager* manager = GetVertexFormatManager();
  if (!manager) return nullptr;
  manager->Begin();
  const uint32 slots = uint32(c.GetLinkageInfo(linkage).mEltArrayIndices.size());
  for (uint32 p = 0; p < slots; ++p) {
    cGeomElementDescriptor d;
    GetGeometryElement(d, &c, linkage, p);
    // A negative index means the slot has no element. Skipped elements get no place in the format,
    // so FormatSlot later finds none for them either.
    if (d.mnIndex < 0 || !IsKnownVertexUsage(d.mnUsage) || d.mnDataType > kGeomUint32) continue;
    // Float data types are passed on with their number unchanged, which relies on both
    // enumerations numbering them alike. A 32-bit integer becomes one of two four-byte types, so
    // its size still matches in FormatSlot.
    const uint32 type =
        d.mnDataType < kGeomUint32 ? d.mnDataType : (d.mnUsage == kUsageColor ? kVertexElementARGB : kVertexElementUByte4);
    manager->AddElement(IsDeformationUsage(d.mnUsage) ? 1 : 0, type, d.mnUsage, d.mnUsageIndex);
  }
  cJQGraphic4VertexFormat* format = nullptr;
  manager->End(&format);
  if (!format) return nullptr;
  cJQGraphic4VertexElement pos;
  format->FindElement(&pos, kUsagePosition, 0);
  if (pos.type != kVertexElementFloat3) {
    format->Release();
    return nullptr;
  }
  // The reference passes to the caller; Build stores it in the layout and its Releaser drops it.
  return format;
}

bool Drawable(const cGeomGroup& g) { return g.mnPrimitiveType == kGeomLineList || g.mnPrimitiveType == kGeomTriangleList; }

}  // namespace

bool cOptimizedGeometryBuilder::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDOptimizedGeometryBuilder) {
    *out = static_cast<cGeometryBuilder*>(this);
    AddRef();
    return true;
  }
  return cGeometryBuilder::QueryInterface(iid, out);
}

// Answers false only for a null container. Geometry that cannot be used is skipped, and a standard
// exception in the main block is logged, both still answering true.
bool cOptimizedGeometryBuilder::Build(cGeometryDataContainer* container) {
  if (!container) return false;
  cGeometryDataContainer& c = *container;
  const uint32 groups = c.GetGroupCount(), linkages = c.GetLinkageCount();
  std::vector<Layout> layouts(linkages);
  // Drops the format references on every way out of Build, the early return and exceptions
  // included.
  struct Releaser {
    std::vector<Layout>& l;
    ~Releaser() {
      for (Layout& x : l)
        if (x.format) x.format->Release();
    }
  } releaser{layouts};

  // Linkage layouts: each linkage starts at the same vertex number in both
  // streams, after all earlier linkages.
  uint64 total[2] = {0, 0};
  for (uint32 g = 0; g < groups; ++g) {
    const cGeomGroup& group = c.GetGroupInfo(g);
    if (!Drawable(group) || group.mVertexIndices.empty() || group.mnLinkage >= linkages) continue;
    Layout& layout = layouts[group.mnLinkage];
    const uint32 vertices = c.GetLinkageInfo(group.mnLinkage).mnVertexCount;
    // A linkage is laid out by the first drawable group that uses it; later groups find the format
    // set and share that layout.
    if (vertices == 0 || layout.format) continue;
    // 16-bit vertex numbers address at most 65536 vertices: a larger count
    // is damaged data, and so are buffers past the budget; such linkages
    // are left as they are.
    if (vertices > kMaxVertices) continue;
    layout.format = MakeFormat(c, group.mnLinkage);
    if (!layout.format) continue;
    layout.vertexCount = vertices;
    const uint32 streams = layout.format->GetStreamCount();
    layout.stride[0] = streams > 0 ? layout.format->GetStreamSize(0) : 0;
    layout.stride[1] = streams > 1 ? layout.format->GetStreamSize(1) : 0;
    uint64 b[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
      if (layout.stride[s] == 0) continue;
      // Rounds each stream up to a whole number of its own vertices, then both take the larger
      // vertex number as base. With totals 320 and 200 and strides 24 and 16, the streams round to
      // 336 and 208, which is vertex 14 and 13. The base becomes 14 and the second total 14 * 16 =
      // 224.
      total[s] = (total[s] + layout.stride[s] - 1) / layout.stride[s] * layout.stride[s];
      b[s] = total[s] / layout.stride[s];
    }
    if (b[0] < b[1]) {
      layout.base = uint32(b[1]);
      total[0] = b[1] * layout.stride[0];
    } else {
      layout.base = uint32(b[0]);
      if (layout.stride[1] != 0) total[1] = b[0] * layout.stride[1];
    }
    // Checked in 64 bits before the totals grow, so a refused linkage adds at most the alignment
    // gap to the buffers.
    if (total[0] + uint64(layout.stride[0]) * vertices > kMaxBufferBytes ||
        total[1] + uint64(layout.stride[1]) * vertices > kMaxBufferBytes) {
      cJQTraceMessage(8, __FILE__, __LINE__)
          .Log("OptimizedGeometryBuilder", 2, "linkage %u does not fit the vertex buffers; left as it is\n",
               group.mnLinkage);
      layout.format->Release();
      layout.format = nullptr;
      continue;
    }
    total[0] += uint64(layout.stride[0]) * vertices;
    total[1] += uint64(layout.stride[1]) * vertices;
  }

  // Part records.
  std::vector<Part> parts;
  uint32 indexTotal = 0;
  for (uint32 g = 0; g < groups; ++g) {
    const cGeomGroup& group = c.GetGroupInfo(g);
    if (!Drawable(group) || group.mVertexIndices.empty() || group.mnLinkage >= linkages ||
        !layouts[group.mnLinkage].format)
      continue;
    Part p;
    p.group = g;
    p.kind = group.mnPrimitiveType;
    const uint32 count = uint32(group.mVertexIndices.size());
    // Leftover indices make no primitive: 7 triangle indices give 2 triangles. The slice still has
    // room for all 7, but only the first 6 are written back.
    p.primitives = p.kind == kGeomLineList ? count / 2 : count / 3;
    p.flags = group.mnFlags;
    p.firstIndex = indexTotal;
    p.linkage = group.mnLinkage;
    // This is the linkage's first vertex for now; the part's lowest index is added once the index
    // ranges are known.
    p.base = layouts[group.mnLinkage].base;
    indexTotal += count;
    parts.push_back(p);
  }
  if (indexTotal == 0) return true;

  try {
    // Every linkage's vertices, interleaved by its format.
    std::vector<uint8> buffer[2];
    // Zero filling gives the alignment gaps, and any element that is not copied, a defined value.
    buffer[0].assign(size_t(total[0]), 0);
    buffer[1].assign(size_t(total[1]), 0);
    for (uint32 l = 0; l < linkages; ++l) {
      const Layout& layout = layouts[l];
      if (!layout.format) continue;
      const uint32 slots = uint32(c.GetLinkageInfo(l).mEltArrayIndices.size());
      for (uint32 p = 0; p < slots; ++p) {
        cGeomElementDescriptor d;
        GetGeometryElement(d, &c, l, p);
        if (d.mnIndex < 0) continue;
        uint32 stream = 0, offset = 0;
        if (!FormatSlot(layout, c.GetElementInfo(uint32(d.mnIndex)), stream, offset)) continue;
        // The target is the element's place in the linkage's first vertex; FillElement steps from
        // there by the stride.
        FillElement(&c, l, p, d.mnDataType,
                    buffer[stream].data() + size_t(layout.base) * layout.stride[stream] + offset, layout.stride[stream],
                    layout.vertexCount);
      }
    }

    // Index ranges, and whether parts share vertex data.
    for (Part& p : parts) {
      const std::vector<uint16>& idx = c.GetGroupInfo(p.group).mVertexIndices;
      const auto [lo, hi] = std::minmax_element(idx.begin(), idx.end());
      // Narrows the part to the vertices its indices span. Indices from 100 to 139 give indexBase
      // 100, vertexCount 40 and a base 100 past the linkage's, and the working indices then run
      // from 0 to 39.
      p.base += *lo;
      p.vertexCount = uint32(*hi - *lo) + 1;
      p.indexBase = *lo;
    }
    // Parts are compared by the bytes they cover in stream 0, with inclusive ends. At stride 32,
    // vertices 0 to 9 cover bytes 0 to 319 and a neighbour starting at vertex 10 begins at 320, so
    // the two do not overlap.
    bool shared = false;
    for (size_t a = 0; a < parts.size() && !shared; ++a) {
      for (size_t b = a + 1; b < parts.size() && !shared; ++b) {
        const Part &pa = parts[a], &pb = parts[b];
        const uint64 sa = uint64(layouts[pa.linkage].stride[0]), sb = uint64(layouts[pb.linkage].stride[0]);
        const sint64 startA = sint64(pa.base * sa), endA = sint64((pa.base + pa.vertexCount) * sa) - 1;
        const sint64 startB = sint64(pb.base * sb), endB = sint64((pb.base + pb.vertexCount) * sb) - 1;
        shared = endA > startB && startA < endB;
      }
    }
    // Moving vertices for one part would break the indices of another part that uses them. A
    // single overlap therefore limits all parts to level 1, which reorders indices only.
    const sint32 level = std::min<sint32>(mnLevel, shared ? 1 : 2);

    std::vector<uint16> indices(indexTotal);
    std::vector<sint32> remap;
    std::vector<uint8> moved;
    for (const Part& p : parts) {
      const std::vector<uint16>& idx = c.GetGroupInfo(p.group).mVertexIndices;
      uint16* slice = indices.data() + p.firstIndex;
      for (size_t k = 0; k < idx.size(); ++k) slice[k] = uint16(idx[k] - p.indexBase);
      // Only triangle parts whose flags are -1 are reordered. The others still go through the
      // write-back with their order unchanged.
      if (p.flags != -1 || level <= 0 || p.kind == kGeomLineList) continue;
      if (level == 1) {
        OptimizeIndexList(p.primitives, slice);
        continue;
      }
      // Vertices move only inside the part's own linkage: a part whose
      // indices run past the linkage's vertices would move another
      // linkage's vertices, or bytes past the buffers, so it keeps its
      // order as when the optimiser refuses.
      if (p.indexBase + p.vertexCount > layouts[p.linkage].vertexCount) continue;
      // Starting at -1 means that an entry the optimiser leaves unset fails the permutation test
      // below.
      remap.assign(p.vertexCount, -1);
      uint32 triangles = 0, vertices = 0;
      std::vector<uint16> before(slice, slice + size_t(p.primitives) * 3);
      if (!OptimizeIndexListAndVertices(p.primitives, slice, remap.data(), &triangles, &vertices)) {
        // A refusal after the triangles were reordered leaves the part as
        // it was too.
        std::copy(before.begin(), before.end(), slice);
        continue;
      }
      // The remap must be a permutation of the part's vertices; anything
      // else leaves the part as it was.
      std::vector<bool> seen(p.vertexCount, false);
      bool permutation = true;
      for (sint32 r : remap) {
        // A repeated entry would copy one vertex twice and lose another, and one out of range
        // would read outside the part.
        if (r < 0 || uint32(r) >= p.vertexCount || seen[size_t(r)]) {
          permutation = false;
          break;
        }
        seen[size_t(r)] = true;
      }
      if (!permutation) {
        std::copy(before.begin(), before.end(), slice);
        continue;
      }
      // A vertex may be split over both streams, so the same remap has to be applied to each.
      for (int s = 0; s < 2; ++s) {
        const uint32 stride = layouts[p.linkage].stride[s];
        if (stride == 0 || buffer[s].empty()) continue;
        moved.resize(size_t(p.vertexCount) * stride);
        uint8* from = buffer[s].data() + size_t(p.base) * stride;
        // remap[i] is the old place of new vertex i: {2, 0, 1} puts old vertex 2 first. The copy
        // goes through moved because writing in place would overwrite vertices still to be read.
        for (uint32 i = 0; i < p.vertexCount; ++i)
          std::memcpy(moved.data() + size_t(i) * stride, from + size_t(remap[i]) * stride, stride);
        std::memcpy(from, moved.data(), moved.size());
      }
    }

    // Write back: the groups' indices, then each linkage once as class-3
    // per-vertex elements.
    std::vector<bool> written(linkages, false);
    std::vector<uint32> replaced;
    std::vector<uint16> out;
    std::vector<uint8> values;
    for (const Part& p : parts) {
      const uint32 n = p.primitives * (p.kind == kGeomLineList ? 2 : 3);
      out.resize(n);
      // Adding indexBase turns part-relative indices back into the linkage's own vertex numbers.
      for (uint32 k = 0; k < n; ++k) out[k] = uint16(p.indexBase + indices[p.firstIndex + k]);
      c.SetGroupVertexIndices(p.group, out.data(), n);
      // Several parts can use one linkage, whose buffer range already holds the moved vertices of
      // them all, so its elements are replaced once.
      if (written[p.linkage]) continue;
      written[p.linkage] = true;
      const Layout& layout = layouts[p.linkage];
      // The index arrays of these classes were needed to fill the buffers, so they can be cleared
      // only after that.
      for (uint32 cls = 0; cls < 3; ++cls) c.ClearLinkageClassIndices(p.linkage, cls);
      const uint32 slots = uint32(c.GetLinkageInfo(p.linkage).mEltArrayIndices.size());
      for (uint32 s = 0; s < slots; ++s) {
        cGeomElementDescriptor d;
        GetGeometryElement(d, &c, p.linkage, s);
        if (d.mnIndex < 0) continue;
        // Copies the fields by value, so that they do not depend on the container's storage once
        // AddElement adds to it.
        const cGeomElement info = [&] {
          cGeomElement e;
          const cGeomElement& from = c.GetElementInfo(uint32(d.mnIndex));
          e.mnUsage = from.mnUsage, e.mnUsageIndex = from.mnUsageIndex, e.mnDataType = from.mnDataType;
          return e;
        }();
        uint32 stream = 0, offset = 0;
        // Applies the same test as the filling step, so an element that was never copied into the
        // buffers is not replaced.
        if (!FormatSlot(layout, info, stream, offset)) continue;
        const uint32 size = GeomDataTypeSize(info.mnDataType), stride = layout.stride[stream];
        const uint32 fresh = c.AddElement(info.mnUsage, info.mnUsageIndex, info.mnDataType, kGeomClassVertex);
        replaced.push_back(uint32(d.mnIndex));
        values.resize(size_t(layout.vertexCount) * size);
        const uint8* from = buffer[stream].data() + size_t(layout.base) * stride + offset;
        // Takes the element out of the interleaved vertices again, into tightly packed values.
        for (uint32 v = 0; v < layout.vertexCount; ++v)
          std::memcpy(values.data() + size_t(v) * size, from + size_t(v) * stride, size);
        c.SetElementData(fresh, layout.vertexCount, values.data(), uint32(values.size()), nullptr, 0);
        c.SetLinkageElement(p.linkage, s, fresh);
      }
    }
    // The replaced elements are emptied, except those that a linkage left
    // as it was still lists: its data would be lost.
    std::vector<bool> listed(c.GetElementCount(), false);
    for (uint32 l = 0; l < linkages; ++l)
      for (uint16 e : c.GetLinkageInfo(l).mEltArrayIndices)
        if (e < listed.size()) listed[e] = true;
    // An element shared by several rewritten linkages appears here more than once; emptying it
    // again changes nothing.
    for (uint32 e : replaced)
      if (!listed[e]) c.SetElementData(e, 0, nullptr, 0, nullptr, 0);
  } catch (const std::exception& e) {
    cJQTraceMessage(8, __FILE__, __LINE__)
        .Log("OptimizedGeometryBuilder", 2, "Failure whilst optimizing geometry data container: %s\n", e.what());
  }
  return true;
}

bool cOptimizedGeometryBuilder::Write(cISGResourceWriter& out) {
  out.WriteClassDescriptor(ClassDescriptor());
  WriteBaseBlock(out);
  // Stores the low 16 bits of the level, low byte first: level 2 becomes the bytes 2 and 0. Read
  // must take the descriptor, the base block and these bytes in the same order.
  const uint16 level = uint16(uint32(mnLevel) & 0xFFFF);
  const uint8 bytes[2] = {uint8(level & 0xFF), uint8(level >> 8)};
  out.WriteBytes(bytes, 2);
  return !out.Failed();
}

bool cOptimizedGeometryBuilder::Read(cISGResourceReader& in) {
  cSGClassDescriptor header;
  uint8 bytes[2] = {0, 0};
  if (!in.ReadClassDescriptor(header) || !ReadBaseBlock(in) || !in.ReadBytes(bytes, 2)) return false;
  // The cast through sint16 restores the sign: bytes 255 and 255 give 65535 and then -1, a level
  // at which Build reorders nothing.
  mnLevel = sint32(sint16(uint16(bytes[0] | (bytes[1] << 8))));
  return !in.Failed();
}

// Wraps the reader in the resource input that Read expects, so both ways of loading share one
// format; WriteObject does the same for saving.
bool cOptimizedGeometryBuilder::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  return Read(in);
}

bool cOptimizedGeometryBuilder::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out);
}
