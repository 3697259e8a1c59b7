// The vertex transfer onto bound meshes: the blended face vertices move the
// vertices of every mesh bound to a face variant (copied, averaged over
// several face vertices, or following another mesh vertex), and the result
// is written into the mesh's geometry, one element run at a time.
#include <algorithm>

#include "character/face/KVFaceSystem.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/Shape.h"

namespace {

// A running sum of candidate positions of one mesh vertex.
struct sAccumulator {
  uint32 count = 0;
  sKVFacePoint sum;
};
using tAccumulators = tKVFaceMap<uint16, sAccumulator>;

void Accumulate(tAccumulators& accumulators, uint16 vertex, const sKVFacePoint& candidate) {
  auto [it, fresh] = accumulators.try_emplace(vertex);
  sAccumulator& a = it->second;
  if (fresh) {
    a.count = 1;
    a.sum = candidate;
  } else {
    ++a.count;
    a.sum = {a.sum.x + candidate.x, a.sum.y + candidate.y, a.sum.z + candidate.z};
  }
}

// Every accumulated vertex takes its mean, in ascending vertex order; then
// the sums are dropped.
void WriteMeans(tAccumulators& accumulators, tKVFaceVector<sKVFacePoint>& output) {
  for (const auto& [vertex, a] : accumulators) {
    if (vertex >= output.size()) continue;
    const float32 reciprocal = 1.0f / float32(a.count);
    output[vertex] = {a.sum.x * reciprocal, a.sum.y * reciprocal, a.sum.z * reciprocal};
  }
  accumulators.clear();
}

// The face vertex an entry names, or null when its group or index lies
// outside the variant.
const sKVFaceVertex* FaceVertex(const cKVFaceVariant& variant, uint32 flags) {
  const uint32 group = (flags >> 2) & 0xFF, index = flags >> 16;
  if (group >= variant.groups.size() || index >= variant.groups[group].size()) return nullptr;
  return &variant.groups[group][index];
}

}  // namespace

void cKVFaceSystem::TransferFaceVertices(cKVFaceVariant& variant, sKVBoundMesh& mesh) {
  const size_t vertices = std::min(mesh.base.size(), mesh.output.size());
  tAccumulators accumulators;

  // Pass 1: entries tied to face vertices.
  for (const sKVBoundVertex& e : mesh.vertexMap) {
    if (e.flags & kBoundVertexFollow) continue;
    const sKVFaceVertex* face = FaceVertex(variant, e.flags);
    if (!face || e.vertex >= vertices) continue;
    if (e.flags & kBoundVertexCopy) {
      mesh.output[e.vertex] = {face->position[0], face->position[1], face->position[2]};
      continue;
    }
    const sKVFacePoint& base = mesh.base[e.vertex];
    const sKVFacePoint delta{face->position[0] - face->base[0], face->position[1] - face->base[1],
                             face->position[2] - face->base[2]};
    Accumulate(accumulators, e.vertex, {base.x + delta.x, base.y + delta.y, base.z + delta.z});
  }
  WriteMeans(accumulators, mesh.output);

  // Pass 2: entries following another mesh vertex, as pass 1 left it.
  for (const sKVBoundVertex& e : mesh.vertexMap) {
    if (!(e.flags & kBoundVertexFollow)) continue;
    const uint32 followed = e.flags >> 16;
    if (e.vertex >= vertices || followed >= vertices) continue;
    const sKVFacePoint& out = mesh.output[followed];
    const sKVFacePoint& was = mesh.base[followed];
    const sKVFacePoint& base = mesh.base[e.vertex];
    Accumulate(accumulators, e.vertex,
               {base.x + (out.x - was.x), base.y + (out.y - was.y), base.z + (out.z - was.z)});
  }
  WriteMeans(accumulators, mesh.output);

  if (!mesh.shape) return;
  cGeometryNode* node = mesh.shape->GetLODGeometry(variant.level);
  if (!node) node = mesh.shape->GetFirstGeometry();
  // A shape without any level has nothing to write to.
  if (!node) return;
  cJQRefPtr<cGeometryDataContainer> container;
  container.Attach(node->GetDataContainer());
  if (!container) return;

  // Runs of placement words with the same element: the element's items are
  // read once, changed, and written back once. Words naming an element the
  // container lacks, or one that does not hold three floats, and items past
  // the element's list are passed over.
  tKVFaceVector<sKVFacePoint> items;
  tKVFaceVector<uint16> indices;
  sint32 runElement = -1;
  bool runWritable = false;
  auto writeBack = [&]() {
    if (runElement >= 0 && runWritable && !items.empty())
      container->SetElementData(uint32(runElement), uint32(items.size()), items.data(), uint32(items.size() * 12),
                                indices.data(), uint32(indices.size()));
    items.clear();
    indices.clear();
  };
  const size_t words = std::min(mesh.placements.size(), mesh.output.size());
  for (size_t k = 0; k < words; ++k) {
    const uint32 element = mesh.placements[k] & 0xFFFF, item = mesh.placements[k] >> 16;
    if (sint32(element) != runElement) {
      writeBack();
      runElement = sint32(element);
      runWritable = element < container->GetElementCount() &&
                    container->GetElementInfo(element).mnDataType == kGeomFloat3;
      if (runWritable) {
        const cGeomElement& e = container->GetElementInfo(element);
        indices.assign(e.mElemIndices.begin(), e.mElemIndices.end());
        const cGeomRange<cGeomFloat3> values = container->GetElementFloat3Range(element);
        items.resize(values.Count());
        for (uint32 i = 0; i < values.Count(); ++i) {
          const cGeomFloat3 v = values[i];
          items[i] = {v.v[0], v.v[1], v.v[2]};
        }
      }
    }
    if (runWritable && item < items.size()) items[item] = mesh.output[k];
  }
  writeBack();
  node->SetDataContainer(container.get());
  node->Rebuild();
}

void cKVFaceSystem::TransferFaceVerticesToAll(cKVFaceVariant& variant) {
  for (sKVBoundMesh& mesh : variant.boundMeshes) TransferFaceVertices(variant, mesh);
}
