// Arbitrary bytes as a geometry data container ("_gmdc") record, read by the
// container's own reader and used as the neutral face of a face system: a
// variant is loaded from it, an archetype and a modifier (whose shape sets
// and region weights are lists of lengths picked from the bytes) are
// replayed, triangle data is built, the face is written back into its
// geometry and moved onto a bound mesh over a copy of the same geometry,
// then exported and asked for a region offset. Nothing may read or write
// outside a list, whatever the counts, indices and values say.
#include <cstddef>
#include <cstdint>

#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystem.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/Shape.h"

namespace {

cJQRefPtr<cShape> ShapeOver(cGeometryDataContainer* container) {
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(container);
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), 0);
  return shape;
}

// A small deterministic stream of numbers from the input's length and bytes.
struct sPicker {
  const uint8_t* data;
  size_t size;
  uint32 state;
  uint32 Next() {
    state = state * 1664525u + 1013904223u;
    return state ^ (size ? data[state % size] : 0u);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  cJQRefPtr<cGeometryDataContainer> container;
  container.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryReader reader(data, size);
  if (!container->Read(reader)) return 0;

  sPicker pick{data, size, uint32(size)};
  cJQRefPtr<cKVFaceSystem> face(new cKVFaceSystem());
  cKVFaceSystem::sTables& t = face->Tables();
  // The neutral face of adults of gender 0, and its private copy under the
  // container's key.
  cJQRefPtr<cShape> neutral = ShapeOver(container.get());
  t.neutralFaces.resize(kFaceAgeGenderPlaces);
  t.neutralFaces[KVFaceAgeGenderKey(3, 0)] = neutral;
  cJQResourceKey key;
  container->GetKey(&key);
  cJQRefPtr<cGeometryDataContainer> copy;
  copy.Attach(container->Clone());
  t.keyedRefs[key] = copy;

  cKVFaceVariant* variant = face->GetFaceVariant(3, 0, 0);
  if (!variant) __builtin_trap();
  const size_t records = variant->VertexCount();

  // Shape sets and region weights of lengths around the record count.
  auto length = [&](size_t per) {
    size_t n = records * per + pick.Next() % 5;
    if (pick.Next() % 3 == 0 && n >= 2 * per) n -= 2 * per;
    return n;
  };
  auto points = [&](size_t n) {
    tKVFaceVector<sKVFacePoint> list;
    for (size_t i = 0; i < n && i < (1u << 20); ++i)
      list.push_back({float32(pick.Next() % 200) / 100.0f, float32(pick.Next() % 7) - 3.0f, 0.5f});
    return list;
  };
  const uint32 faceKey = KVFaceAgeGenderKey(3, 0);
  t.firstNamed.resize(kFaceAgeGenderPlaces);
  t.firstNamed[faceKey]["arch"][0] = points(length(2));
  t.secondNamed.resize(kFaceAgeGenderPlaces);
  t.secondNamed[faceKey]["mod"][0] = points(length(1));
  t.regionWeights.resize(kFaceAgeGenderPlaces);
  for (const char* region : {"brow", "hairneck", "normals"}) {
    tKVFaceVector<float32>& weights = t.regionWeights[faceKey][0][region];
    for (size_t i = 0, n = length(1); i < n && i < (1u << 20); ++i) weights.push_back(float32(pick.Next() % 3) * 0.5f);
  }

  // A bound mesh over a copy of the geometry: vertex-map entries and
  // placement words picked over and past the lists.
  cJQRefPtr<cGeometryDataContainer> meshGeometry;
  meshGeometry.Attach(container->Clone());
  sKVBoundMesh& mesh = variant->boundMeshes.emplace_back();
  mesh.shape = ShapeOver(meshGeometry.get());
  const uint32 vertices = pick.Next() % 16;
  for (uint32 i = 0; i < vertices; ++i) {
    mesh.base.push_back({float32(i), 0, 0});
    mesh.placements.push_back(((pick.Next() % 8) << 16) | (pick.Next() % (meshGeometry->GetElementCount() + 2)));
  }
  mesh.output = mesh.base;
  for (uint32 i = 0, n = pick.Next() % 32; i < n; ++i)
    mesh.vertexMap.push_back({uint16(pick.Next() % (vertices + 2)),
                              uint32(((pick.Next() % (records + 2)) << 16) | ((pick.Next() % 4) << 2) | (pick.Next() % 4))});

  face->PushNeutralFaceEntry("brow;missing;");
  face->ApplyArchetype("arch", 0.6f);
  face->ApplyModifier("mod", 1.25f);
  face->SetUseSSE(pick.Next() % 2 == 0);
  face->BuildFaceVariants(3, 0, false);
  face->ApplyArchetype("arch", 0.3f);
  face->ApplyModifier("mod", -2.0f);
  face->ReplayBlendStack(*variant);
  face->BuildTriangleData(*variant);
  face->WriteVariantGeometry(3, 0, 0);
  face->TransferFaceVerticesToAll(*variant);
  float32 offset[3];
  face->GetRegionOffset(3, 0, "brow", offset);
  cJQRefPtr<cKVFaceResource> exported(new cKVFaceResource());
  face->ExportFaceVariants(exported.get());
  if (const cKVFaceResource::tPositions* list = exported->FindPositions(cKVFaceResource::MakeCode(3, 0, 0)))
    if (list->size() != variant->VertexCount() * 2) __builtin_trap();
  return 0;
}
