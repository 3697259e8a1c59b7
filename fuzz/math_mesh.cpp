// Mesh volumes are filled from geometry read out of packages: any vertex and
// index data must build a tree (or none) and answer queries without reading
// out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "math/MeshVolume.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T Get() {
    T v{};
    if (n >= sizeof v) {
      std::memcpy(&v, p, sizeof v);
      p += sizeof v;
      n -= sizeof v;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32 vertices = r.Get<uint8_t>() + 1u;
  const uint32 triangles = r.Get<uint8_t>();
  cMeshData mesh;
  mesh.Resize(vertices, triangles);
  for (uint32 i = 0; i < vertices; ++i) mesh.SetVertex(static_cast<uint16>(i), {r.Get<float>(), r.Get<float>(), r.Get<float>()});
  for (uint32 t = 0; t < triangles; ++t) mesh.SetTriangle(t, r.Get<uint16>(), r.Get<uint16>(), r.Get<uint16>());
  mesh.BuildTree();

  const cRay ray{{r.Get<float>(), r.Get<float>(), r.Get<float>()}, {r.Get<float>(), r.Get<float>(), r.Get<float>()}};
  float t = 0;
  MeshIntersectLinearAt(&t, mesh, ray);
  MeshIntersectsLinear(mesh, cLineSegment{ray.mvOrigin, ray.mvDirection});
  const cTransform identity;
  MeshIntersectsPlacedMesh(mesh, identity, mesh, cTransform::CenterFrame({0.5f, 0, 0}));
  MeshIntersectsPlacedBox(mesh, identity, {1, 1, 1}, identity);
  return 0;
}
